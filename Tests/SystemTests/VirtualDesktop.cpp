#include "VirtualDesktop.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace tavrix::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool installed(const char* program)
{
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
        if (::access((std::string(folder) + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

} // namespace

bool VirtualDesktop::isAvailable()
{
    for (const char* program : {"Xvfb", "trayer", "xdotool", "xwininfo", "xwd", "md5sum"}) {
        if (!installed(program))
            return false;
    }
    return true;
}

VirtualDesktop::VirtualDesktop()
{
    // A display number no other run holds: the first whose lock is free.
    for (int number = 90 + static_cast<int>(::getpid() % 400); number < 1000; ++number) {
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            continue;
        const std::string display = ":" + std::to_string(number);
        TestProcess::Options server;
        server.arguments = {"/usr/bin/Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        server.captureStderr = true;
        m_server = std::make_unique<TestProcess>(server);
        m_display = display;
        // Generous bounds: a busy machine starts a server slowly.
        if (eventually([&] { return run("xwininfo -root >/dev/null 2>&1 && echo up") == "up\n"; }, 20s))
            break;
        m_server.reset();
        m_display.clear();
    }
    if (m_display.empty())
        return;
    TestProcess::Options tray;
    tray.arguments = {"/usr/bin/env", "DISPLAY=" + m_display, "/usr/bin/trayer", "--edge", "top", "--align", "right",
        "--widthtype", "request", "--height", "24"};
    tray.captureStderr = true;
    m_tray = std::make_unique<TestProcess>(tray);
    if (!eventually([&] { return run("xwininfo -root -tree | grep -c '\"panel\"'") != "0\n"; }, 30s))
        m_display.clear();
}

VirtualDesktop::~VirtualDesktop()
{
    m_tray.reset();
    m_server.reset();
}

std::string VirtualDesktop::run(const std::string& command) const
{
    std::string output;
    const std::string line = "export DISPLAY=" + m_display + "; " + command;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer{};
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), got);
    (void)::pclose(pipe); // the output says what happened
    return output;
}

std::optional<std::string> VirtualDesktop::trayIcon(const std::string& name) const
{
    const std::string window =
        run("xwininfo -name panel -tree 2>/dev/null | awk '/\"" + name + "\"/ { print $1; exit }'");
    if (window.size() < 2)
        return std::nullopt;
    return window.substr(0, window.size() - 1);
}

std::optional<std::string> VirtualDesktop::shownWindow(const std::string& name) const
{
    const std::string script = "for w in $(xwininfo -root -children | awk '/\"" + name
        + "\"/ { print $1 }'); do xwininfo -id $w | grep -q 'IsViewable' && echo $w && break; done";
    const std::string window = run(script);
    if (window.size() < 2)
        return std::nullopt;
    return window.substr(0, window.size() - 1);
}

bool VirtualDesktop::isWindowShown(const std::string& name, int width) const
{
    const std::string script = "for w in $(xwininfo -root -children | awk '/\"" + name + "\"/ && / "
        + std::to_string(width) + "x/ { print $1 }'); do xwininfo -id $w | grep -q 'IsViewable' && echo shown; done";
    return run(script).find("shown") != std::string::npos;
}

bool VirtualDesktop::isMenuShown(const std::string& name, int windowWidth) const
{
    const std::string script = "for w in $(xwininfo -root -children | awk '/\"" + name + "\": \\(\"" + name
        + "\"/ && !/ " + std::to_string(windowWidth)
        + "x/ { print $1 }'); do xwininfo -id $w | grep -q 'IsViewable' && echo shown; done";
    return run(script).find("shown") != std::string::npos;
}

std::string VirtualDesktop::imageHash(const std::string& window) const
{
    return run("xwd -silent -id " + window + " | md5sum");
}

void VirtualDesktop::click(const std::string& window, int button) const
{
    (void)run("xdotool mousemove --window " + window + " 8 8 click " + std::to_string(button));
}

void VirtualDesktop::key(const std::string& keys) const { (void)run("xdotool key " + keys); }

} // namespace tavrix::testing
