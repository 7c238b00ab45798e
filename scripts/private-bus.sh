# Sourced by the scripts that run the system on a private system bus.
#
# write_private_bus_config [--any-caller-reaches-helper] FILE SOCKET HELPER_POLICY [OWNERS…]
#   writes a dbus-daemon configuration for a system bus listening on SOCKET
#   with the helper's policy file included: like the machine's system bus,
#   method calls are denied unless a policy allows them; root may also own
#   each name in OWNERS (stand-ins for system services), which anyone may call.
#   The helper's policy lets only root and the application's group call it.
#   A build tree's client has a group of its own that /etc/group does not
#   name, which a bus policy cannot match: --any-caller-reaches-helper lets
#   every caller through to the helper, whose peer check then decides alone.
write_private_bus_config() {
    local helper_callers=policy
    if [ "$1" = --any-caller-reaches-helper ]; then
        helper_callers=any
        shift
    fi
    local file=$1 socket=$2 policy=$3
    shift 3
    {
        cat <<CONF
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=$socket</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
CONF
        if [ "$helper_callers" = any ]; then
            echo '    <allow send_destination="app.tavrix.helper"/>'
        fi
        local name
        for name in "$@"; do
            echo "    <allow send_destination=\"$name\"/>"
        done
        echo '  </policy>'
        if [ $# -gt 0 ]; then
            echo '  <policy user="root">'
            for name in "$@"; do
                echo "    <allow own=\"$name\"/>"
            done
            echo '  </policy>'
        fi
        echo "  <include>$policy</include>"
        echo '</busconfig>'
    } >"$file"
}
