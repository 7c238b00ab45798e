// What a screen reader sees of one application, over AT-SPI: the tests run
// it as the application's user (the accessibility bus admits that user) and
// read its output.
//
//   AccessibilityProbe tree APPLICATION
//       one line per object in the application's tree:
//       depth<TAB>role<TAB>name<TAB>description<TAB>states<TAB>actions
//       (states and actions comma-separated)
//   AccessibilityProbe act APPLICATION WINDOW ROLE NAME ACTION
//       does ACTION ("Press", "Toggle", …) on the first showing object with
//       that role name and accessible name in the window named WINDOW; exit
//       status 0 once it is done
//   AccessibilityProbe focus APPLICATION SECONDS
//       for that long, one line per object of the application that takes
//       the keyboard focus, as a screen reader follows it:
//       role<TAB>name<TAB>parent's role<TAB>parent's name
//       (the first line, "listening", says it is ready)
//   AccessibilityProbe enable
//       turns the screen-reader switch on (org.a11y.Status), as a screen
//       reader does when it starts
//   AccessibilityProbe address
//       prints the accessibility bus's address (org.a11y.Bus)
//
// Exit status 2 when the application is not on the bus, 3 when no such
// object or action exists, 1 on any other error.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Asks under load take longer than libatspi's default second.
constexpr int callTimeoutMilliseconds = 20'000;

std::string taken(gchar* text)
{
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Tabs and line breaks would break the line format.
std::string flattened(std::string text)
{
    for (char& character : text)
        if (character == '\t' || character == '\n')
            character = ' ';
    return text;
}

const std::vector<std::pair<AtspiStateType, const char*>>& reportedStates()
{
    static const std::vector<std::pair<AtspiStateType, const char*>> states = {
        {ATSPI_STATE_FOCUSABLE, "focusable"},
        {ATSPI_STATE_FOCUSED, "focused"},
        {ATSPI_STATE_CHECKABLE, "checkable"},
        {ATSPI_STATE_CHECKED, "checked"},
        {ATSPI_STATE_SELECTABLE, "selectable"},
        {ATSPI_STATE_SELECTED, "selected"},
        {ATSPI_STATE_PRESSED, "pressed"},
        {ATSPI_STATE_ENABLED, "enabled"},
        {ATSPI_STATE_SENSITIVE, "sensitive"},
        {ATSPI_STATE_VISIBLE, "visible"},
        {ATSPI_STATE_SHOWING, "showing"},
        {ATSPI_STATE_ACTIVE, "active"},
    };
    return states;
}

std::string statesOf(AtspiAccessible* object)
{
    AtspiStateSet* set = atspi_accessible_get_state_set(object);
    std::string states;
    if (!set)
        return states;
    for (const auto& [state, name] : reportedStates())
        if (atspi_state_set_contains(set, state))
            states += (states.empty() ? "" : ",") + std::string(name);
    g_object_unref(set);
    return states;
}

bool isShowing(AtspiAccessible* object)
{
    AtspiStateSet* set = atspi_accessible_get_state_set(object);
    if (!set)
        return false;
    const bool showing = atspi_state_set_contains(set, ATSPI_STATE_SHOWING);
    g_object_unref(set);
    return showing;
}

std::vector<std::string> actionsOf(AtspiAccessible* object)
{
    std::vector<std::string> names;
    AtspiAction* action = atspi_accessible_get_action_iface(object);
    if (!action)
        return names;
    const gint count = atspi_action_get_n_actions(action, nullptr);
    for (gint index = 0; index < count; ++index)
        names.push_back(taken(atspi_action_get_action_name(action, index, nullptr)));
    g_object_unref(action);
    return names;
}

AtspiAccessible* findApplication(const std::string& name)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return nullptr;
    AtspiAccessible* found = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint index = 0; index < count && !found; ++index) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, index, nullptr);
        if (!application)
            continue;
        const std::string applicationName = taken(atspi_accessible_get_name(application, nullptr));
        if (applicationName == name) {
            found = application;
        } else {
            std::fprintf(stderr, "AccessibilityProbe: on the bus: \"%s\"\n", applicationName.c_str());
            g_object_unref(application);
        }
    }
    g_object_unref(desktop);
    return found;
}

/// Visits the objects under `object` (not `object` itself), depth first,
/// only the showing ones unless `all`; `visit` returns false to stop.
bool visit(AtspiAccessible* object, int depth, bool all, const std::function<bool(AtspiAccessible*, int)>& visitor)
{
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, index, nullptr);
        if (!child)
            continue;
        bool goOn = true;
        if (all || isShowing(child))
            goOn = visitor(child, depth) && visit(child, depth + 1, all, visitor);
        g_object_unref(child);
        if (!goOn)
            return false;
    }
    return true;
}

int printTree(AtspiAccessible* application)
{
    visit(application, 0, true, [](AtspiAccessible* object, int depth) {
        std::string actions;
        for (const std::string& name : actionsOf(object))
            actions += (actions.empty() ? "" : ",") + name;
        std::printf("%d\t%s\t%s\t%s\t%s\t%s\n", depth, taken(atspi_accessible_get_role_name(object, nullptr)).c_str(),
            flattened(taken(atspi_accessible_get_name(object, nullptr))).c_str(),
            flattened(taken(atspi_accessible_get_description(object, nullptr))).c_str(), statesOf(object).c_str(),
            actions.c_str());
        return true;
    });
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int act(AtspiAccessible* application, const std::string& window, const std::string& role, const std::string& name,
    const std::string& action)
{
    int status = 3;
    const gint windows = atspi_accessible_get_child_count(application, nullptr);
    for (gint index = 0; index < windows && status == 3; ++index) {
        AtspiAccessible* top = atspi_accessible_get_child_at_index(application, index, nullptr);
        if (!top)
            continue;
        if (isShowing(top) && taken(atspi_accessible_get_name(top, nullptr)) == window) {
            visit(top, 1, false, [&](AtspiAccessible* object, int) {
                if (taken(atspi_accessible_get_role_name(object, nullptr)) != role
                    || taken(atspi_accessible_get_name(object, nullptr)) != name)
                    return true;
                const std::vector<std::string> names = actionsOf(object);
                const auto found = std::find(names.begin(), names.end(), action);
                if (found == names.end())
                    return true;
                AtspiAction* actions = atspi_accessible_get_action_iface(object);
                GError* error = nullptr;
                const bool done = atspi_action_do_action(actions, static_cast<gint>(found - names.begin()), &error);
                if (error) {
                    std::fprintf(stderr, "AccessibilityProbe: %s\n", error->message);
                    g_error_free(error);
                }
                g_object_unref(actions);
                status = done ? 0 : 1;
                return false;
            });
        }
        g_object_unref(top);
    }
    if (status == 3)
        std::fprintf(stderr, "AccessibilityProbe: no showing %s \"%s\" with \"%s\" in \"%s\"\n", role.c_str(),
            name.c_str(), action.c_str(), window.c_str());
    return status;
}

void printFocus(AtspiEvent* event, void* data)
{
    const std::string& application = *static_cast<const std::string*>(data);
    if (!event->source || event->detail1 != 1)
        return;
    AtspiAccessible* owner = atspi_accessible_get_application(event->source, nullptr);
    const bool ours = owner && taken(atspi_accessible_get_name(owner, nullptr)) == application;
    if (owner)
        g_object_unref(owner);
    if (!ours)
        return;
    AtspiAccessible* parent = atspi_accessible_get_parent(event->source, nullptr);
    const std::string parentRole = parent ? taken(atspi_accessible_get_role_name(parent, nullptr)) : "";
    const std::string parentName = parent ? flattened(taken(atspi_accessible_get_name(parent, nullptr))) : "";
    if (parent)
        g_object_unref(parent);
    std::printf("%s\t%s\t%s\t%s\n", taken(atspi_accessible_get_role_name(event->source, nullptr)).c_str(),
        flattened(taken(atspi_accessible_get_name(event->source, nullptr))).c_str(), parentRole.c_str(),
        parentName.c_str());
    std::fflush(stdout);
}

int followFocus(std::string application, int seconds)
{
    AtspiEventListener* listener = atspi_event_listener_new(printFocus, &application, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, "object:state-changed:focused", &error)) {
        std::fprintf(stderr, "AccessibilityProbe: cannot follow the focus: %s\n", error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(listener);
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    g_timeout_add_seconds(
        static_cast<guint>(seconds),
        [](gpointer) -> gboolean {
            atspi_event_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    atspi_event_main();
    (void)atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
    g_object_unref(listener);
    return 0;
}

/// Calls `method` on the session bus's org.a11y.Bus; its reply, or null
/// (said on stderr).
GVariant* callBusLauncher(const char* interface, const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        std::fprintf(stderr, "AccessibilityProbe: no session bus: %s\n", error ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", interface, method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMilliseconds, nullptr, &error);
    g_object_unref(session);
    if (!reply) {
        std::fprintf(stderr, "AccessibilityProbe: %s: %s\n", method, error ? error->message : "");
        g_clear_error(&error);
    }
    return reply;
}

bool screenReaderEnabled()
{
    GVariant* reply = callBusLauncher(
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.a11y.Status", "ScreenReaderEnabled"));
    if (!reply)
        return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool enabled = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value)
        g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
}

int enableScreenReader()
{
    GVariant* reply = callBusLauncher("org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "ScreenReaderEnabled", g_variant_new_boolean(TRUE)));
    if (!reply)
        return 1;
    g_variant_unref(reply);
    // The launcher keeps the switch in the desktop's settings store and
    // answers from there: on only once it is stored.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (screenReaderEnabled())
            return 0;
        g_usleep(50'000);
    }
    std::fprintf(stderr, "AccessibilityProbe: the screen-reader switch does not stay on\n");
    return 1;
}

int printAddress()
{
    GVariant* reply = callBusLauncher("org.a11y.Bus", "GetAddress", nullptr);
    if (!reply)
        return 1;
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::printf("%s\n", address);
    g_variant_unref(reply);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "enable")
        return enableScreenReader();
    if (arguments.size() == 1 && arguments[0] == "address")
        return printAddress();
    const bool tree = arguments.size() == 2 && arguments[0] == "tree";
    const bool focus = arguments.size() == 3 && arguments[0] == "focus";
    const bool action = arguments.size() == 6 && arguments[0] == "act";
    if (!tree && !action && !focus) {
        std::fprintf(stderr,
            "usage: AccessibilityProbe tree APPLICATION | act APPLICATION WINDOW ROLE NAME ACTION | focus APPLICATION "
            "SECONDS | enable | address\n");
        return 1;
    }
    if (atspi_init() < 0) {
        std::fprintf(stderr, "AccessibilityProbe: no accessibility bus\n");
        return 1;
    }
    atspi_set_timeout(callTimeoutMilliseconds, callTimeoutMilliseconds);
    if (focus)
        return followFocus(arguments[1], std::atoi(arguments[2].c_str()));
    AtspiAccessible* application = findApplication(arguments[1]);
    if (!application) {
        std::fprintf(stderr, "AccessibilityProbe: %s is not on the accessibility bus\n", arguments[1].c_str());
        return 2;
    }
    const int status =
        tree ? printTree(application) : act(application, arguments[2], arguments[3], arguments[4], arguments[5]);
    g_object_unref(application);
    return status;
}
