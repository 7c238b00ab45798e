#include "Tavrix/Platform/DisplayReachability.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {

namespace {

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool x11DisplayAnswers(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection); // also frees a connection in error
    return answers;
}

bool waylandSocketAnswers(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const bool answers = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(socket);
    return answers;
}

} // namespace

DisplayCandidates DisplayCandidates::from(const std::string& qpaPlatform, const std::string& display,
    const std::string& waylandDisplay, const std::string& runtimeDirectory)
{
    // QT_QPA_PLATFORM lists platforms to try in order ("wayland;xcb"), each
    // perhaps with options after a colon; without it Qt tries both.
    const std::string_view platforms = qpaPlatform;
    const bool any = platforms.empty();
    const bool triesX11 = any || platforms.find("xcb") != std::string_view::npos;
    const bool triesWayland = any || platforms.find("wayland") != std::string_view::npos;

    DisplayCandidates candidates;
    if (triesX11)
        candidates.x11 = display;
    // Asked for Wayland alone, Qt connects to "wayland-0" when no display is named.
    const std::string wayland = !waylandDisplay.empty() ? waylandDisplay
        : triesWayland && !any && !triesX11             ? std::string("wayland-0")
                                                        : std::string();
    if (triesWayland && !wayland.empty()) {
        if (wayland.front() == '/')
            candidates.wayland = wayland;
        else if (!runtimeDirectory.empty())
            candidates.wayland = runtimeDirectory + "/" + wayland;
    }
    return candidates;
}

DisplayCandidates DisplayCandidates::fromEnvironment()
{
    return from(environmentValue("QT_QPA_PLATFORM"), environmentValue("DISPLAY"), environmentValue("WAYLAND_DISPLAY"),
        environmentValue("XDG_RUNTIME_DIR"));
}

std::optional<std::string> unreachableDisplayReason(const DisplayCandidates& candidates)
{
    if (candidates.isEmpty())
        return std::nullopt;
    if (!candidates.x11.empty() && x11DisplayAnswers(candidates.x11))
        return std::nullopt;
    if (!candidates.wayland.empty() && waylandSocketAnswers(candidates.wayland))
        return std::nullopt;
    std::string named;
    if (!candidates.x11.empty())
        named = "the X display '" + candidates.x11 + "'";
    if (!candidates.wayland.empty())
        named += (named.empty() ? "the Wayland display '" : " nor the Wayland display '") + candidates.wayland + "'";
    return "cannot reach " + named + "; start one, or run with --headless";
}

} // namespace tavrix
