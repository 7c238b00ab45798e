#pragma once

// The helper executable's entry: the daemon and its diagnostic modes.

#include "SMCBridge/Driver/SMCDriverProtocol.h"
#include "SMCBridge/Telemetry/FanInfo.h"
#include "SMCBridge/Telemetry/HardwareCapability.h"
#include "SMCBridge/Telemetry/ThermalReading.h"
#include "TavrixHelper/XPCClientValidator.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

/// Builds the helper's object graph and runs it.
///
/// Options (exact texts, anywhere among the arguments; an unknown option, an
/// abbreviation or any other word is refused with exit status 2):
/// - "--help", "--version": print the usage or the version and exit 0.
/// - "--probe-readonly": print what the SMC reports through a read-only
///   driver and exit (1 after "Probe error: …"). Checked first.
/// - "--self-check": build the normal graph, run the readiness self-test
///   once, print its message, restore automatic control, exit 0.
/// - "--restore-automatic-control": hand every fan back to the firmware and
///   exit (1, with the error on standard error, when that failed). systemd
///   runs it after the daemon has ended, however it ended.
/// - none: the daemon on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set).
class HelperMain {
public:
    static constexpr std::string_view helpOption = "--help";
    static constexpr std::string_view versionOption = "--version";
    static constexpr std::string_view probeOption = "--probe-readonly";
    static constexpr std::string_view selfCheckOption = "--self-check";
    static constexpr std::string_view restoreOption = "--restore-automatic-control";

    struct Dependencies {
        /// A driver for this machine; writing only when asked to.
        std::function<std::shared_ptr<SMCDriverProtocol>(bool allowPrivilegedWrites)> makeDriver;
        /// The client check the daemon uses.
        std::function<std::shared_ptr<const ClientValidating>()> makeValidator;
        std::ostream* out = nullptr;
        std::ostream* err = nullptr;
        /// Which SMC backend `makeDriver` uses, for people ("applesmc (…)");
        /// the diagnostic options print it on `err`. Empty prints nothing.
        std::string smcBackend;
    };

    enum class Mode {
        daemon,
        help,
        version,
        readOnlyProbe,
        selfCheck,
        restore,
        refused
    };

    struct ModeChoice {
        Mode mode = Mode::daemon;
        /// For `refused`: what is wrong with the arguments, in one line.
        std::string refusal;
    };

    /// The mode the arguments select: the first of help, version, probe,
    /// self-check and restore among them, else the daemon; `refused` when
    /// any argument is something else.
    static ModeChoice modeFor(const std::vector<std::string>& arguments);

    /// The whole usage, as --help prints it.
    static std::string help();

    /// Runs the mode the arguments select; returns the exit status.
    static int run(const std::vector<std::string>& arguments, const Dependencies& dependencies);

    static int runReadOnlyProbe(SMCDriverProtocol& driver, std::ostream& out);
    static int runSelfCheck(const Dependencies& dependencies);
    static int runRestore(const Dependencies& dependencies);
    static int runDaemon(const Dependencies& dependencies);

    static std::string fanCountLine(const HardwareCapability& capability);
    static std::string surfaceMetricKindLine(const HardwareCapability& capability);
    static std::string discoveredKeysLine(const HardwareCapability& capability);
    static std::string fanLine(const FanInfo& fan);
    static std::string thermalLine(const ThermalReading& reading);
};

} // namespace tavrix
