#pragma once

/// @file
/// The command channel between the application and the privileged helper.

#include "SMCBridge/Common/TavrixConstants.h"
#include "SMCBridge/Telemetry/ReadinessCheckResult.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

/// The commands the application may send the helper, each answered
/// exactly once through its reply callback. The application's client and the
/// helper's command service are both written against this declaration.
///
/// On Linux the channel is the D-Bus system bus: the helper owns
/// `busName`, exports `objectPath` with `interfaceName`, and each command is
/// the method named in `memberNames`. An optional text travels as an array of
/// zero or one strings. The commented introspection XML installed with the
/// helper (app.tavrix.Helper1.xml) is the contract on the wire.
class TavrixHelperProtocol {
public:
    /// The commands, in declaration order.
    enum class Command : std::uint8_t {
        pingHeartbeat,
        applyFanTarget,
        restoreAutomaticControl,
        runReadinessSelfTest,
        queryHealthStatus,
        terminateForUpgrade,
        startFanCalibration,
        queryFanCalibration,
    };
    static constexpr std::array<Command, 8> allCommands = {Command::pingHeartbeat, Command::applyFanTarget,
        Command::restoreAutomaticControl, Command::runReadinessSelfTest, Command::queryHealthStatus,
        Command::terminateForUpgrade, Command::startFanCalibration, Command::queryFanCalibration};

    static constexpr std::string_view busName = TavrixConstants::machServiceName;
    static constexpr std::string_view objectPath = "/app/tavrix/helper";
    static constexpr std::string_view interfaceName = "app.tavrix.Helper1";

    /// The method name of a command on the bus ("PingHeartbeat", …).
    static std::string_view memberName(Command command) noexcept;
    /// The platform's message name of a command ("pingHeartbeatWithReply:", …).
    static std::string_view messageName(Command command) noexcept;

    /// Every command but `terminateForUpgrade` is a sign of life: the helper
    /// records its arrival as the last heartbeat before anything else, even
    /// when the command is then refused.
    static constexpr bool countsAsHeartbeat(Command command) noexcept
    {
        return command != Command::terminateForUpgrade;
    }

    /// Fan indices the helper accepts: 0 to 15.
    static constexpr std::int64_t maxFanIndex = 15;
    /// The acoustic ceiling that means "no ceiling".
    static constexpr double noAcousticCeiling = -1;
    /// The reply text for arguments `applyFanTarget` refuses.
    static constexpr std::string_view invalidFanTargetArgumentsMessage = "Invalid fan target arguments.";

    /// `fanIndex` in 0…15; `rpm` finite and not negative (negative zero
    /// passes); `acousticCeiling` exactly -1 or finite and not negative.
    static bool areValidFanTargetArguments(std::int64_t fanIndex, double rpm, double acousticCeiling) noexcept;

    /// The ceiling a driver gets for a valid `acousticCeiling`: absent for -1.
    static std::optional<double> acousticCeilingFromArgument(double acousticCeiling) noexcept;

    /// The summary `queryHealthStatus` sends for the manual-control flag.
    static std::string_view healthSummary(bool manualControlActive) noexcept;

    using PingHeartbeatReply = std::function<void(bool ok, std::string text)>;
    using ApplyFanTargetReply = std::function<void(bool ok, double appliedRPM, std::optional<std::string> message)>;
    using RestoreAutomaticControlReply = std::function<void(bool ok, std::optional<std::string> message)>;
    using ReadinessSelfTestReply = std::function<void(ReadinessCheckResult result)>;
    using HealthStatusReply = std::function<void(bool ok, bool manualControlActive, std::string summary)>;
    using TerminateForUpgradeReply = std::function<void(bool ok)>;
    using StartFanCalibrationReply = std::function<void(bool ok, std::optional<std::string> message)>;
    /// `state` is "unavailable", "uncalibrated", "calibrated", "running",
    /// "succeeded" or "failed"; `fraction` 0–1; `line` the last step;
    /// `message` the outcome once ended.
    using FanCalibrationStatusReply =
        std::function<void(std::string state, double fraction, std::string line, std::string message)>;

    virtual ~TavrixHelperProtocol() = default;

    /// Replies (true, "alive:" + the helper's version).
    virtual void pingHeartbeat(PingHeartbeatReply reply) = 0;
    /// Drives one fan, clamped to its range and under the ceiling (in RPM).
    virtual void applyFanTarget(
        std::int64_t fanIndex, double rpm, double acousticCeiling, ApplyFanTargetReply reply) = 0;
    /// Hands every fan back to the firmware; always replies (true, absent).
    virtual void restoreAutomaticControl(RestoreAutomaticControlReply reply) = 0;
    /// The driver's self-test; the reply carries its six fields in order.
    virtual void runReadinessSelfTest(ReadinessSelfTestReply reply) = 0;
    /// Whether the helper holds the fans, with the matching summary.
    virtual void queryHealthStatus(HealthStatusReply reply) = 0;
    /// Restores, replies true, and exits shortly after.
    virtual void terminateForUpgrade(TerminateForUpgradeReply reply) = 0;
    /// Starts measuring the hwmon fans (about two minutes); replies at once.
    virtual void startFanCalibration(StartFanCalibrationReply reply) = 0;
    /// The running or last calibration's progress.
    virtual void queryFanCalibration(FanCalibrationStatusReply reply) = 0;

protected:
    TavrixHelperProtocol() = default;
    TavrixHelperProtocol(const TavrixHelperProtocol&) = default;
    TavrixHelperProtocol& operator=(const TavrixHelperProtocol&) = default;
};

} // namespace tavrix
