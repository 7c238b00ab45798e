# Fills the helper's build-settings template with the trusted client's path,
# its group (APPLICATION_GROUP) and the public key the build generated.
file(READ "${PUBLIC_KEY_FILE}" TAVRIX_TEAM_PUBLIC_KEY)
string(STRIP "${TAVRIX_TEAM_PUBLIC_KEY}" TAVRIX_TEAM_PUBLIC_KEY)
get_filename_component(TAVRIX_APPLICATION_PATH "${APPLICATION_PATH}" REALPATH)
set(TAVRIX_APPLICATION_GROUP "${APPLICATION_GROUP}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
