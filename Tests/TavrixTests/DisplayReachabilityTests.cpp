// Which display the interface would open, and whether it answers, asked
// before Qt's platform plugin (which aborts when it cannot connect).
#include "Tavrix/Platform/DisplayReachability.h"

#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavrix;
using tavrix::testing::TemporaryDirectory;

TEST(DisplayReachability, NamesTheDisplaysQtWouldTry)
{
    struct Case {
        const char* platform;
        const char* display;
        const char* waylandDisplay;
        const char* runtime;
        const char* x11;
        const char* wayland;
    };
    const Case cases[] = {
        {"", ":0", "", "/run/user/1000", ":0", ""},
        {"", "", "wayland-1", "/run/user/1000", "", "/run/user/1000/wayland-1"},
        {"", ":0", "/tmp/w", "", ":0", "/tmp/w"},
        {"", "", "wayland-1", "", "", ""}, // no runtime folder: Qt finds no socket either
        {"xcb", ":1", "wayland-1", "/run/user/1000", ":1", ""},
        {"wayland", ":1", "wayland-1", "/run/user/1000", "", "/run/user/1000/wayland-1"},
        {"wayland", "", "", "/run/user/1000", "", "/run/user/1000/wayland-0"},
        {"wayland;xcb", ":1", "", "/r", ":1", ""},
        {"xcb:nograb", ":2", "", "", ":2", ""},
        {"offscreen", ":0", "wayland-0", "/run/user/1000", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + "|" + c.display + "|" + c.waylandDisplay);
        const DisplayCandidates candidates =
            DisplayCandidates::from(c.platform, c.display, c.waylandDisplay, c.runtime);
        EXPECT_EQ(candidates.x11, c.x11);
        EXPECT_EQ(candidates.wayland, c.wayland);
    }
}

TEST(DisplayReachability, ASocketThatAnswersIsReachableAndAMissingOneIsNamed)
{
    TemporaryDirectory runtime;
    const std::string path = (runtime.path() / "wayland-test").string();
    EXPECT_EQ(unreachableDisplayReason({.x11 = {}, .wayland = path}),
        "cannot reach the Wayland display '" + path + "'; start one, or run with --headless");
    EXPECT_EQ(unreachableDisplayReason({.x11 = ":99999", .wayland = path}),
        "cannot reach the X display ':99999' nor the Wayland display '" + path
            + "'; start one, or run with --headless");

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_EQ(unreachableDisplayReason({.x11 = ":99999", .wayland = path}), std::nullopt);
    EXPECT_EQ(unreachableDisplayReason({}), std::nullopt);
    ::close(listener);
}
