#pragma once

#include <optional>

struct xcb_connection_t;

namespace tavrix {

/// The process behind the X11 active window: the root window's
/// _NET_ACTIVE_WINDOW, then that window's _NET_WM_PID. Connects to $DISPLAY
/// on first use and again after the server went away; without a display
/// there is no active window.
class X11ActiveWindow {
public:
    X11ActiveWindow();
    ~X11ActiveWindow();
    X11ActiveWindow(const X11ActiveWindow&) = delete;
    X11ActiveWindow& operator=(const X11ActiveWindow&) = delete;

    std::optional<int> processID();

private:
    bool connectIfNeeded();
    void disconnect();

    xcb_connection_t* m_connection = nullptr;
    unsigned m_root = 0;
    unsigned m_activeWindowAtom = 0;
    unsigned m_pidAtom = 0;
};

} // namespace tavrix
