# What an installed system has besides the helper's files (installed by
# Sources/TavrixHelper): the application, set up so that the helper trusts
# it, its desktop integration, the manual pages, and the SMC simulator
# service; and the Debian packages CPack makes of them (scripts/package.sh):
#
#   tavrix            (component Unspecified) the application, the helper,
#                     their bus files, unit, polkit action, desktop entry,
#                     icons, AppStream metadata, manual pages
#   tavrix-simulator  (component simulator) the simulator, its profiles and
#                     a unit serving the two-fan laptop on the drivers' socket
include(GNUInstallDirs)

set(_tavrix_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(_tavrix_generated ${PROJECT_BINARY_DIR}/packaging)

# The team's secret key (the file TavrixCodeSign keygen writes), from this
# cache variable or else the environment variable of the same name at
# install time. With it the application is signed where it is installed,
# after stripping, so the signature covers the very file the helper later
# hashes.
set(TAVRIX_SIGNING_KEY_FILE "" CACHE FILEPATH
    "The signing team's secret key: the installed application is signed with it (empty: installed unsigned)")
set(TAVRIX_PACKAGE_VERSION "${PROJECT_VERSION}" CACHE STRING "The Debian packages' version")
string(TIMESTAMP _tavrix_today "%Y-%m-%d" UTC)
set(TAVRIX_RELEASE_DATE "${_tavrix_today}" CACHE STRING "The release's date in the AppStream metadata (YYYY-MM-DD)")
# The changelog's date, as Debian writes it (RFC 2822). TIMESTAMP honours
# SOURCE_DATE_EPOCH, so a release build can make it reproducible.
string(TIMESTAMP TAVRIX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(TAVRIX_SIMULATOR_UNIT_DIR "${TAVRIX_SYSTEMD_UNIT_DIR}" CACHE PATH "Where the simulator's systemd unit is installed")

# --- the application --------------------------------------------------------

install(TARGETS Tavrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
    set(_app \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/Tavrix\")
    set(_key \"${TAVRIX_SIGNING_KEY_FILE}\")
    if(_key STREQUAL \"\")
        set(_key \"\$ENV{TAVRIX_SIGNING_KEY_FILE}\")
    endif()
    if(_key STREQUAL \"\")
        message(STATUS \"Not signing \${_app}: no TAVRIX_SIGNING_KEY_FILE (the helper will refuse it)\")
    else()
        message(STATUS \"Signing: \${_app}\")
        execute_process(COMMAND \"$<TARGET_FILE:TavrixCodeSign>\" sign \"\${_key}\"
            \"${TAVRIX_TEAM_ID}\" \"\${_app}\" RESULT_VARIABLE _signed)
        if(NOT _signed EQUAL 0)
            message(FATAL_ERROR \"signing \${_app} failed\")
        endif()
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_app}.sig\")
    endif()
")

# Desktop entry, AppStream metadata with the screenshots the web service
# hosts, the icon in every size the desktops ask for.
install(FILES ${_tavrix_packaging_dir}/app.tavrix.Tavrix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(_tavrix_screenshot_captions
    normal "Temperatures, fans and the presets"
    helper-banner "Enabling the helper"
    override-bubble "The firmware raised a fan above its curve"
    hand-off "The fans handed back to the firmware"
    fanless "A machine without fans"
    runtime-error "A fault the helper reported")
set(TAVRIX_METAINFO_SCREENSHOTS "")
set(_tavrix_screenshot_type " type=\"default\"")
list(LENGTH _tavrix_screenshot_captions _tavrix_caption_count)
math(EXPR _tavrix_caption_last "${_tavrix_caption_count} - 1")
foreach(_i RANGE 0 ${_tavrix_caption_last} 2)
    math(EXPR _j "${_i} + 1")
    list(GET _tavrix_screenshot_captions ${_i} _name)
    list(GET _tavrix_screenshot_captions ${_j} _caption)
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/screenshots/popover-${_name}-light.png)
        string(APPEND TAVRIX_METAINFO_SCREENSHOTS
            "    <screenshot${_tavrix_screenshot_type}>\n"
            "      <caption>${_caption}</caption>\n"
            "      <image type=\"source\">https://${TAVRIX_SERVICE_HOST}/screenshots/popover-${_name}-light.png</image>\n"
            "    </screenshot>\n")
        set(_tavrix_screenshot_type "")
    endif()
endforeach()
configure_file(${_tavrix_packaging_dir}/app.tavrix.Tavrix.metainfo.xml.in
    ${_tavrix_generated}/app.tavrix.Tavrix.metainfo.xml @ONLY)
install(FILES ${_tavrix_generated}/app.tavrix.Tavrix.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(_tavrix_icon ${_tavrix_packaging_dir}/icons/app.tavrix.Tavrix.svg)
install(FILES ${_tavrix_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The tray symbols in the symbolic style (one grey, which hosts recolour
# for their panel): the tray item names them, and hosts that find them in
# the icon theme draw them themselves.
file(GLOB _tavrix_status_icons ${_tavrix_packaging_dir}/icons/status/*-symbolic.svg)
install(FILES ${_tavrix_status_icons} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/status)
find_program(TAVRIX_RSVG_CONVERT rsvg-convert)
if(TAVRIX_RSVG_CONVERT)
    set(_tavrix_pngs "")
    foreach(_size 16 22 24 32 48 64 128 256)
        set(_png ${_tavrix_generated}/icons/${_size}x${_size}/app.tavrix.Tavrix.png)
        add_custom_command(OUTPUT ${_png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${_tavrix_generated}/icons/${_size}x${_size}
            COMMAND ${TAVRIX_RSVG_CONVERT} --width ${_size} --height ${_size} --output ${_png} ${_tavrix_icon}
            DEPENDS ${_tavrix_icon} VERBATIM)
        list(APPEND _tavrix_pngs ${_png})
        install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
    endforeach()
    add_custom_target(tavrix_icons ALL DEPENDS ${_tavrix_pngs})
else()
    message(STATUS "rsvg-convert not found: the application icon is installed as SVG only (apt-get install librsvg2-bin)")
endif()

# The polkit action under which pkexec runs the service-control program:
# enabling the helper asks once.
configure_file(${_tavrix_packaging_dir}/app.tavrix.helper.policy.in ${_tavrix_generated}/app.tavrix.helper.policy @ONLY)
# polkit reads its actions from /usr/share/polkit-1/actions alone, whatever
# the prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(TAVRIX_POLKIT_ACTIONS_DIR ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
else()
    set(TAVRIX_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions)
endif()
install(FILES ${_tavrix_generated}/app.tavrix.helper.policy DESTINATION ${TAVRIX_POLKIT_ACTIONS_DIR})

# Manual pages, compressed as Debian installs them; a changelog and the
# copyright notice where Debian looks for them.
set(_tavrix_docs "")
foreach(_page Tavrix.1 TavrixHelper.8 TavrixServiceControl.8)
    string(REGEX REPLACE ".*\\." "" _section "${_page}")
    configure_file(${_tavrix_packaging_dir}/man/${_page} ${_tavrix_generated}/man/${_page} @ONLY)
    add_custom_command(OUTPUT ${_tavrix_generated}/man/${_page}.gz
        COMMAND gzip -9 -n -f -k ${_tavrix_generated}/man/${_page}
        DEPENDS ${_tavrix_generated}/man/${_page} VERBATIM)
    list(APPEND _tavrix_docs ${_tavrix_generated}/man/${_page}.gz)
    install(FILES ${_tavrix_generated}/man/${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()
configure_file(${_tavrix_packaging_dir}/man/TavrixSMCSimulator.1 ${_tavrix_generated}/man/TavrixSMCSimulator.1 @ONLY)
add_custom_command(OUTPUT ${_tavrix_generated}/man/TavrixSMCSimulator.1.gz
    COMMAND gzip -9 -n -f -k ${_tavrix_generated}/man/TavrixSMCSimulator.1
    DEPENDS ${_tavrix_generated}/man/TavrixSMCSimulator.1 VERBATIM)
list(APPEND _tavrix_docs ${_tavrix_generated}/man/TavrixSMCSimulator.1.gz)

configure_file(${_tavrix_packaging_dir}/debian/changelog.in ${_tavrix_generated}/changelog @ONLY)
add_custom_command(OUTPUT ${_tavrix_generated}/changelog.gz
    COMMAND gzip -9 -n -f -k ${_tavrix_generated}/changelog
    DEPENDS ${_tavrix_generated}/changelog VERBATIM)
list(APPEND _tavrix_docs ${_tavrix_generated}/changelog.gz)
add_custom_target(tavrix_docs ALL DEPENDS ${_tavrix_docs})
foreach(_package tavrix tavrix-simulator)
    if(_package STREQUAL tavrix)
        set(_component Unspecified)
    else()
        set(_component simulator)
    endif()
    install(FILES ${_tavrix_packaging_dir}/debian/copyright ${_tavrix_generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component})
endforeach()
install(FILES ${_tavrix_packaging_dir}/debian/tavrix.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tavrix)

# --- the SMC simulator service ----------------------------------------------

install(TARGETS TavrixSMCSimulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
install(FILES
        ${PROJECT_SOURCE_DIR}/Tools/TavrixSMCSimulator/profiles/two-fan-laptop.json
        ${PROJECT_SOURCE_DIR}/Tools/TavrixSMCSimulator/profiles/one-fan-desktop.json
        ${PROJECT_SOURCE_DIR}/Tools/TavrixSMCSimulator/profiles/fanless-laptop.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrix-simulator/profiles COMPONENT simulator)
install(FILES ${_tavrix_packaging_dir}/tavrix-simulator.service DESTINATION ${TAVRIX_SIMULATOR_UNIT_DIR} COMPONENT simulator)
install(FILES ${_tavrix_generated}/man/TavrixSMCSimulator.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT simulator)

# --- the Debian packages ----------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrix)
set(CPACK_PACKAGE_VENDOR "Tavrix")
set(CPACK_PACKAGE_VERSION "${TAVRIX_PACKAGE_VERSION}")
# Each package's description begins with its own summary line: CPack puts
# the summary before it unless the summary is its own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_CONTACT "Tavrix <support@${TAVRIX_SERVICE_HOST}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The helper's unit goes to /lib/systemd/system, an absolute destination:
# CPack must install through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified simulator)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${TAVRIX_SERVICE_HOST}/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME tavrix)
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION "fan control from the tray, with a privileged helper
Tavrix shows the machine's temperatures and fan speeds in the tray and
drives the fans from temperature-to-speed curves, chosen by hand or
switched with the power source, the lid and the running applications.

A privileged helper, enabled once from the application, alone writes to
the fan controller (the kernel's applesmc driver, or the SMC simulator
service of the tavrix-simulator package). It accepts commands only from
the signed Tavrix application and hands the fans back to the firmware
whenever it must.")
# Beyond the libraries the binaries link (found by dpkg-shlibdeps): the QML
# modules Qt loads at run time, the users' group tools of the maintainer
# scripts, the system bus, and pkexec, through which the application
# enables the helper.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS
    "adduser, dbus, pkexec, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtqml-workerscript")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "polkitd")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS "tavrix-simulator")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA
    ${_tavrix_packaging_dir}/debian/postinst
    ${_tavrix_packaging_dir}/debian/prerm
    ${_tavrix_packaging_dir}/debian/postrm)

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME tavrix-simulator)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION "simulated fan controller for trying Tavrix
The SMC simulator service simulates one machine's fan controller (its
sensors, fans and heat) from a profile and serves it where the Tavrix
application and its helper look when the machine has no applesmc driver.
The package starts it with a two-fan laptop; a one-fan desktop and a
fanless laptop come with it.")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_CONTROL_EXTRA
    ${_tavrix_generated}/simulator/postinst
    ${_tavrix_generated}/simulator/prerm
    ${_tavrix_generated}/simulator/postrm)
# CPack takes maintainer scripts by their file names.
foreach(_script postinst prerm postrm)
    file(COPY ${_tavrix_packaging_dir}/debian/simulator-${_script} DESTINATION ${_tavrix_generated}/simulator)
    file(RENAME ${_tavrix_generated}/simulator/simulator-${_script} ${_tavrix_generated}/simulator/${_script})
endforeach()

include(CPack)
