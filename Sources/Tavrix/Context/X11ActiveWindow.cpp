#include "Tavrix/Context/X11ActiveWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tavrix {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// A 32-bit property of a window (a window id or a process id), or absent.
std::optional<uint32_t> cardinalProperty(
    xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr)
        return std::nullopt;
    std::optional<uint32_t> value;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        uint32_t raw = 0;
        std::memcpy(&raw, xcb_get_property_value(reply), sizeof raw);
        value = raw;
    }
    std::free(reply);
    return value;
}

} // namespace

X11ActiveWindow::X11ActiveWindow() = default;

X11ActiveWindow::~X11ActiveWindow() { disconnect(); }

void X11ActiveWindow::disconnect()
{
    if (m_connection != nullptr)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

bool X11ActiveWindow::connectIfNeeded()
{
    if (m_connection != nullptr && xcb_connection_has_error(m_connection) == 0)
        return true;
    disconnect();
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        return false;
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection) != 0) {
        disconnect();
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        disconnect();
        return false;
    }
    m_root = screens.data->root;
    m_activeWindowAtom = internAtom(m_connection, "_NET_ACTIVE_WINDOW");
    m_pidAtom = internAtom(m_connection, "_NET_WM_PID");
    return true;
}

std::optional<int> X11ActiveWindow::processID()
{
    if (!connectIfNeeded())
        return std::nullopt;
    // Without a window manager the atoms may not exist yet; ask again until
    // one has made them.
    if (m_activeWindowAtom == XCB_ATOM_NONE || m_pidAtom == XCB_ATOM_NONE) {
        m_activeWindowAtom = internAtom(m_connection, "_NET_ACTIVE_WINDOW");
        m_pidAtom = internAtom(m_connection, "_NET_WM_PID");
        if (m_activeWindowAtom == XCB_ATOM_NONE || m_pidAtom == XCB_ATOM_NONE)
            return std::nullopt;
    }
    const auto window = cardinalProperty(m_connection, m_root, m_activeWindowAtom, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE)
        return std::nullopt;
    const auto pid = cardinalProperty(m_connection, *window, m_pidAtom, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0 || *pid > 0x7fffffffU)
        return std::nullopt;
    return static_cast<int>(*pid);
}

} // namespace tavrix
