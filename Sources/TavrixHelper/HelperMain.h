#pragma once

// The helper executable's entry: the daemon and its diagnostic modes.

#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Driver/FanCalibrationRunner.h"
#include "SMCBridge/Driver/FanCalibrationStore.h"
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
/// - "--calibrate": measure every controllable fan of the bound hwmon
///   device and store the tables (root only; 1 with "Calibration error: …"
///   when it failed, every fan handed back).
/// - none: the daemon on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set).
class HelperMain {
public:
    static constexpr std::string_view helpOption = "--help";
    static constexpr std::string_view versionOption = "--version";
    static constexpr std::string_view probeOption = "--probe-readonly";
    static constexpr std::string_view selfCheckOption = "--self-check";
    static constexpr std::string_view restoreOption = "--restore-automatic-control";
    static constexpr std::string_view calibrateOption = "--calibrate";

    /// The hwmon device a calibration measures.
    using CalibrationTarget = FanCalibrationTarget;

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
        /// What keeps the backend's fans from being driven, for people
        /// (thinkpad_acpi without fan_control=1, fans without a calibration);
        /// the probe prints each as "Note: …". Unset: nothing.
        std::function<std::vector<std::string>()> smcNotes;

        /// The device to calibrate, or why there is none. Unset: none.
        std::function<Result<CalibrationTarget, std::string>()> makeCalibrationTarget;
        /// Whether the daemon runs (and may hold the fans). Unset: it does not.
        std::function<bool()> helperIsRunning;
        std::string calibrationDirectory = std::string(FanCalibrationStore::defaultDirectory);
        FanCalibrationSettings calibrationSettings;
    };

    enum class Mode {
        daemon,
        help,
        version,
        readOnlyProbe,
        selfCheck,
        restore,
        calibrate,
        refused
    };

    struct ModeChoice {
        Mode mode = Mode::daemon;
        /// For `refused`: what is wrong with the arguments, in one line.
        std::string refusal;
    };

    /// The mode the arguments select: the first of help, version, probe,
    /// self-check, restore and calibrate among them, else the daemon; `refused` when
    /// any argument is something else.
    static ModeChoice modeFor(const std::vector<std::string>& arguments);

    /// The whole usage, as --help prints it.
    static std::string help();

    /// Runs the mode the arguments select; returns the exit status.
    static int run(const std::vector<std::string>& arguments, const Dependencies& dependencies);

    static int runReadOnlyProbe(SMCDriverProtocol& driver, std::ostream& out);
    static int runSelfCheck(const Dependencies& dependencies);
    static int runRestore(const Dependencies& dependencies);
    static int runCalibrate(const Dependencies& dependencies);
    /// The hwmon device under `sysfsRoot` whose `name` is `name` (the first
    /// with a controllable fan when empty), or why there is none.
    /// What taking the fans found is kept beside the tables in
    /// `stateDirectory`, as the driver keeps it.
    static Result<CalibrationTarget, std::string> hwmonCalibrationTarget(const std::string& sysfsRoot,
        std::string_view name = {},
        const std::string& stateDirectory = std::string(FanCalibrationStore::defaultDirectory));
    /// Whether the daemon owns its name on the system bus.
    static bool daemonIsRunning();
    static int runDaemon(const Dependencies& dependencies);

    static std::string fanCountLine(const HardwareCapability& capability);
    static std::string surfaceMetricKindLine(const HardwareCapability& capability);
    static std::string discoveredKeysLine(const HardwareCapability& capability);
    static std::string fanLine(const FanInfo& fan);
    static std::string thermalLine(const ThermalReading& reading);
};

} // namespace tavrix
