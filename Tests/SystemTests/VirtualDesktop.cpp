/*
 * Brings up an X server with a tray on it and lets a test inspect and drive it through shell
 * tools. The constructor starts the server, learns its display number, then starts the tray.
 * `m_display` is both the address later commands use and the sign that start-up succeeded, so a
 * failed step leaves it empty or clears it. Window queries and input methods build a command line
 * for `run` and, where they report something, read it from the printed text. The status tray also
 * needs a home folder and a session bus, and its commands go through `runInSession`.
 */
#include "VirtualDesktop.h"
#include "InstalledProgram.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tavrix::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A panel plugin is a shared library, not a program, so it is looked up by path. On a system that
// keeps its libraries elsewhere, `isAvailable` answers false for the status tray.
constexpr const char* statusTrayPlugin = "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libsystray.so";

} // namespace

bool VirtualDesktop::isAvailable(Tray tray)
{
    for (const char* program : {"Xvfb", "xdotool", "xwininfo", "xwd", "md5sum"}) {
        if (!isProgramInstalled(program))
            return false;
    }
    if (tray == Tray::xembed)
        return isProgramInstalled("trayer");
    for (const char* program : {"xfce4-panel", "dbus-daemon", "busctl", "setpriv"}) {
        if (!isProgramInstalled(program))
            return false;
    }
    return ::access(statusTrayPlugin, R_OK) == 0;
}

VirtualDesktop::VirtualDesktop(Tray tray, uid_t user)
    : m_user(user)
{
    // The server takes a display no other server holds and says which once
    // it takes connections: two desktops starting at once never share one.
    TestProcess::Options server;
    server.arguments = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    m_server = std::make_unique<TestProcess>(server);
    // With `-displayfd 1` the server prints its number on standard output, so "99" becomes the
    // display ":99". Anything but digits, or no line within 30 s, drops the server and leaves
    // `m_display` empty.
    const std::optional<std::string> number = m_server->readLine(30s);
    if (number && !number->empty()
        && std::all_of(number->begin(), number->end(), [](char c) { return c >= '0' && c <= '9'; }))
        m_display = ":" + *number;
    else
        m_server.reset();
    if (m_display.empty())
        return;
    // A status tray that fails half-way leaves its folder and processes in the members, and the
    // destructor clears them away.
    if (tray == Tray::statusNotifierItems) {
        if (!startStatusTray())
            m_display.clear();
        return;
    }
    TestProcess::Options trayer;
    trayer.arguments = {"/usr/bin/env", "DISPLAY=" + m_display, "/usr/bin/trayer", "--edge", "top", "--align", "right",
        "--widthtype", "request", "--height", "24"};
    trayer.captureStderr = true;
    m_tray = std::make_unique<TestProcess>(trayer);
    // `grep -c` prints a count and a newline, so the answer stays "0\n" until trayer's window,
    // named "panel", exists. `trayIcon` looks for icons under that same window.
    if (!eventually([&] { return run("xwininfo -root -tree | grep -c '\"panel\"'") != "0\n"; }, 30s))
        m_display.clear();
}

VirtualDesktop::~VirtualDesktop()
{
    // Reverse order of the start: the tray is a client of the bus and the server. The folder goes
    // last because it holds the bus's socket and the logs.
    m_tray.reset();
    m_sessionBus.reset();
    m_server.reset();
    if (!m_home.empty()) {
        // With an error code `remove_all` reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }
}

bool VirtualDesktop::startStatusTray()
{
    // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/tavrix-xfce-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return false;
    // Stored before anything else can fail, so the destructor removes the folder on the early
    // returns below too.
    m_home = folder;
    // One panel along the top: a separator that takes the free length,
    // then the status tray at the right end.
    const fs::path settings = m_home / ".config/xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(settings);
    fs::create_directories(m_home / "runtime");
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before its owner changes and the panel's settings are read. The ids 1 and 2 in
    // `plugin-ids` refer to the properties `plugin-1` and `plugin-2`.
    std::ofstream(settings / "xfce4-panel.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";
    // Runs after the files and folders are created, since they belong to the creating user until
    // then. The iterator does not visit `m_home` itself, which gets its own call below.
    for (const auto& entry : fs::recursive_directory_iterator(m_home))
        (void)::chown(entry.path().c_str(), m_user, m_user);
    if (::chown(m_home.c_str(), m_user, m_user) != 0)
        return false;
    fs::permissions(m_home / "runtime", fs::perms::owner_all);

    // The panel's settings daemon (xfconfd) is started by the bus, with the
    // bus's environment.
    TestProcess::Options bus;
    // `env -i` starts from an empty environment, so HOME and XDG_CONFIG_HOME must be given here
    // for xfconfd to find the settings written above. `exec` replaces the shell, so the process
    // held in `m_sessionBus` is the daemon itself.
    bus.arguments = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + m_home.string(),
        "XDG_CONFIG_HOME=" + (m_home / ".config").string(), "XDG_RUNTIME_DIR=" + (m_home / "runtime").string(),
        "DISPLAY=" + m_display, "/bin/sh", "-c",
        "exec dbus-daemon --session --nofork --nopidfile --address=unix:path=" + (m_home / "runtime/bus").string()
            + " >" + (m_home / "bus.log").string() + " 2>&1"};
    bus.user = m_user;
    bus.group = m_user;
    m_sessionBus = std::make_unique<TestProcess>(bus);
    // The panel connects to this socket when it starts, so it must exist first.
    if (!eventually([&] { return fs::exists(m_home / "runtime/bus"); }, 30s))
        return false;
    TestProcess::Options panel;
    panel.arguments = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin"};
    // `env` takes assignments only before the command, so the variables go in ahead of `/bin/sh`.
    for (const std::string& variable : sessionEnvironment())
        panel.arguments.push_back(variable);
    panel.arguments.insert(panel.arguments.end(),
        {"HOME=" + m_home.string(), "XDG_CONFIG_HOME=" + (m_home / ".config").string(), "/bin/sh", "-c",
            "exec xfce4-panel --disable-wm-check >" + (m_home / "panel.log").string() + " 2>&1"});
    panel.user = m_user;
    panel.group = m_user;
    m_tray = std::make_unique<TestProcess>(panel);
    return eventually(
        [&] {
            // busctl prints the type, then the value: "b true". While nobody owns the watcher's
            // name the output is empty and the wait goes on.
            return runInSession("busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher "
                                "org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null")
                == "b true\n";
        },
        30s);
}

std::vector<std::string> VirtualDesktop::sessionEnvironment() const
{
    // The bus path must match the address given to dbus-daemon in `startStatusTray`. The two Qt
    // variables select X11 and drawing without a GPU.
    return {"DISPLAY=" + m_display, "XDG_RUNTIME_DIR=" + (m_home / "runtime").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (m_home / "runtime/bus").string(), "QT_QPA_PLATFORM=xcb",
        "QT_QUICK_BACKEND=software"};
}

std::string VirtualDesktop::sessionLog() const
{
    std::string log;
    for (const char* name : {"panel.log", "bus.log"}) {
        // A log that cannot be opened adds its heading and no text.
        std::ifstream in(m_home / name);
        std::stringstream text;
        text << in.rdbuf();
        log += std::string("--- ") + name + "\n" + text.str();
    }
    return log;
}

std::string VirtualDesktop::runInSession(const std::string& command) const
{
    // Switching user this way needs root. `env -i` also drops the DISPLAY that `run` exports, and
    // `sessionEnvironment` puts it back. `command` is appended as it is, so its redirections
    // belong to the outer shell, and what follows a pipe or `&&` would run outside the session:
    // pass one simple command.
    std::string line = "setpriv --reuid=" + std::to_string(m_user) + " --regid=" + std::to_string(m_user)
        + " --clear-groups env -i PATH=/usr/bin:/bin";
    for (const std::string& variable : sessionEnvironment())
        line += " '" + variable + "'";
    return run(line + " " + command);
}

std::vector<std::string> VirtualDesktop::registeredItems() const
{
    const std::string answer = runInSession("busctl --user get-property org.kde.StatusNotifierWatcher "
                                            "/StatusNotifierWatcher org.kde.StatusNotifierWatcher "
                                            "RegisteredStatusNotifierItems 2>/dev/null");
    std::vector<std::string> items;
    // An answer such as `as 2 ":1.7/A" ":1.9/B"` yields `:1.7/A` and `:1.9/B`. No items and a
    // failed call both yield an empty list.
    static const std::regex quotedItem("\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), quotedItem); it != std::sregex_iterator(); ++it)
        items.push_back((*it)[1]);
    return items;
}

std::optional<VirtualDesktop::Geometry> VirtualDesktop::geometry(const std::string& window) const
{
    const std::string info = run("xwininfo -id " + window + " 2>/dev/null");
    Geometry geometry;
    const auto field = [&](const char* name, int& value) {
        const std::size_t at = info.find(name);
        if (at == std::string::npos)
            return false;
        // `atoi` skips the blanks after the label and stops at the line's end: "Width: 396" gives
        // 396. The search is case-sensitive, so "Border width:" is not taken for "Width:". A
        // window that is gone prints no labels, hence the nullopt below.
        value = std::atoi(info.c_str() + at + std::strlen(name));
        return true;
    };
    if (!field("Absolute upper-left X:", geometry.x) || !field("Absolute upper-left Y:", geometry.y)
        || !field("Width:", geometry.width) || !field("Height:", geometry.height))
        return std::nullopt;
    return geometry;
}

// Coordinates count from the screen's corner, unlike those of `click`. Moving and clicking in one
// xdotool call keeps them in order.
void VirtualDesktop::clickAt(int x, int y, int button) const
{
    (void)run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button));
}

std::string VirtualDesktop::run(const std::string& command) const
{
    std::string output;
    // Exported rather than set in front of the command, so that each part of a pipeline or loop
    // sees the display.
    const std::string line = "export DISPLAY=" + m_display + "; " + command;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer{};
    // Appending by count keeps zero bytes; a read of 0 ends the loop.
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), got);
    (void)::pclose(pipe); // the output says what happened
    return output;
}

std::optional<std::string> VirtualDesktop::trayIcon(const std::string& name) const
{
    // awk tests the whole line, title and class alike, and prints its first column, the window's
    // id. `exit` stops at the first match.
    const std::string window =
        run("xwininfo -name panel -tree 2>/dev/null | awk '/\"" + name + "\"/ { print $1; exit }'");
    // No match prints nothing. A match such as "0x1400007\n" loses its newline below, so the id
    // can be pasted into further commands.
    if (window.size() < 2)
        return std::nullopt;
    return window.substr(0, window.size() - 1);
}

std::optional<std::string> VirtualDesktop::shownWindow(const std::string& name) const
{
    // `-children` lists the root's direct children, mapped or not, so each candidate's map state
    // is checked and the first viewable one is printed.
    const std::string script = "for w in $(xwininfo -root -children | awk '/\"" + name
        + "\"/ { print $1 }'); do xwininfo -id $w | grep -q 'IsViewable' && echo $w && break; done";
    const std::string window = run(script);
    if (window.size() < 2)
        return std::nullopt;
    return window.substr(0, window.size() - 1);
}

bool VirtualDesktop::isWindowShown(const std::string& name, int width) const
{
    // xwininfo prints the size as " 396x500+0+0". The blank before the number keeps 396 from
    // matching a width of 1396. Several windows may print "shown", so the result is searched, not
    // compared.
    const std::string script = "for w in $(xwininfo -root -children | awk '/\"" + name + "\"/ && / "
        + std::to_string(width) + "x/ { print $1 }'); do xwininfo -id $w | grep -q 'IsViewable' && echo shown; done";
    return run(script).find("shown") != std::string::npos;
}

bool VirtualDesktop::isMenuShown(const std::string& name, int windowWidth) const
{
    // The pattern requires the title and, after it, the class to start with the name: `"Tavrix":
    // ("Tavrix"` matches, `"Tavrix Settings": ("Tavrix"` does not. The width then rules out the
    // program's own window; a menu of exactly that width would be missed.
    const std::string script = "for w in $(xwininfo -root -children | awk '/\"" + name + "\": \\(\"" + name
        + "\"/ && !/ " + std::to_string(windowWidth)
        + "x/ { print $1 }'); do xwininfo -id $w | grep -q 'IsViewable' && echo shown; done";
    return run(script).find("shown") != std::string::npos;
}

std::string VirtualDesktop::imageHash(const std::string& window) const
{
    // This is md5sum's whole output line, meant for comparing with another call on the same
    // window. The dump's header holds the window's position and size, so a move changes the hash
    // as well.
    return run("xwd -silent -id " + window + " | md5sum");
}

// The pointer goes 8 pixels right of and below the window's top-left corner, which lies inside an
// icon in trayer's 24-pixel bar.
void VirtualDesktop::click(const std::string& window, int button) const
{
    (void)run("xdotool mousemove --window " + window + " 8 8 click " + std::to_string(button));
}

// Blanks separate keys pressed in turn, as in "Down Return". No window is named, so the keys go to
// whichever holds the focus.
void VirtualDesktop::key(const std::string& keys) const { (void)run("xdotool key " + keys); }

} // namespace tavrix::testing
