#pragma once

// The part of the installed application that keeps the group the helper
// trusts, so that the rest of it can be an ordinary process of its user.

#include "SMCBridge/Common/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavrix {

/// A socket address a D-Bus `unix:` address names.
struct UnixSocketAddress {
    std::string name;      // a path, or an abstract name (without its leading NUL)
    bool abstract = false; // `abstract=` rather than `path=`

    friend bool operator==(const UnixSocketAddress&, const UnixSocketAddress&) = default;
};

/// The installed application runs set-group-id with the group the helper
/// trusts of its clients; the session bus library refuses a process like
/// that its session bus, and so do the toolkits' other set-id guards. So
/// before anything else starts, the application forks the broker: a child
/// with no other descriptor than its channel to the application, which
/// keeps the group and does one thing: on each request it connects a socket
/// to the system bus (the address chosen before the fork) and hands the
/// connected socket back over the channel. The bus records the broker as the
/// peer of that connection, and the helper checks the broker, which is the
/// genuine, untouched application image. The application itself then drops
/// the group entirely (real, effective and saved), stays non-dumpable, and
/// removes the variables with which libraries load code into processes
/// that are not set-id.
///
/// The channel is a socket pair made before the fork and closed on exec in
/// the application; the sockets handed over are close-on-exec too. The
/// broker ends when the application does (its channel closes, and the
/// kernel kills it with its parent).
class HelperConnectionBroker final {
public:
    /// The variables with which libraries load code of the caller's choosing
    /// only into processes that are not set-id (GTK modules, GIO modules,
    /// the GL, EGL, Vulkan and VA drivers, Xlib's locale modules): a
    /// set-group-id process is safe from them, the application once it has
    /// dropped its group is not, so it removes them then.
    static constexpr const char* unprivilegedCodeLoadingVariables[] = {"GTK_MODULES", "GTK3_MODULES", "GTK_PATH",
        "GTK_EXE_PREFIX", "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
        "LIBGL_DRIVERS_PATH", "GBM_BACKENDS_PATH", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES",
        "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS", "__GLX_VENDOR_LIBRARY_NAME", "VK_ICD_FILENAMES", "VK_DRIVER_FILES",
        "VK_ADD_DRIVER_FILES", "VK_LAYER_PATH", "VK_ADD_LAYER_PATH", "VK_INSTANCE_LAYERS", "LIBVA_DRIVERS_PATH",
        "VDPAU_DRIVER_PATH", "XLOCALEDIR", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH"};

    /// In a set-group-id process: forks the broker for `systemBusAddress`
    /// (a D-Bus `unix:` address) and drops the group here, as described
    /// above. Elsewhere it does nothing. Call it first in main, while this
    /// is the only thread; on failure the process must not go on.
    static Result<void, std::string> startIfSetGroupID(const std::string& systemBusAddress);

    /// The address the broker connects to; absent without a broker.
    static std::optional<std::string> servedAddress();

    /// A socket connected by the broker (close-on-exec, owned by the
    /// caller) to `address`, or a negative errno; absent when this process
    /// has no broker or `address` is not the one it serves. Any thread.
    static std::optional<int> connectedSocketFor(std::string_view address);

    /// The broker's process id; 0 without one.
    static pid_t brokerProcess();

    /// The socket the first entry of a D-Bus address list names, when it is
    /// a `unix:path=` or `unix:abstract=` entry (values unescaped).
    static std::optional<UnixSocketAddress> unixSocketAddress(std::string_view address);
};

} // namespace tavrix
