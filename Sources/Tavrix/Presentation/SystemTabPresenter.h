#pragma once

#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "Tavrix/Helper/FanCalibrationStatus.h"
#include "Tavrix/Helper/HelperRegistrationState.h"
#include "Tavrix/Updates/UpdateCheckStatus.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

/// The System tab's rules: the helper's status row and buttons, the
/// hardware check's verdict and caption, the version row's status view.
struct SystemTabPresenter {
    enum class Verdict {
        none,
        passed,
        actionNeeded
    };
    /// What sits between the version and "Check for Updates".
    enum class UpdateView {
        nothing,
        progress,
        upToDate,
        downloadButton,
        failure
    };

    static QString helperStatusText(HelperRegistrationState state);
    /// Green for an active helper, the secondary colour otherwise.
    static bool helperStatusIsGreen(HelperRegistrationState state) { return state == HelperRegistrationState::enabled; }
    static bool showsEnableHelper(HelperRegistrationState state) { return state != HelperRegistrationState::enabled; }

    static Verdict verdict(const std::optional<ReadinessCheckResult>& readiness);
    /// "Passed", "Action Needed", or empty without a result.
    static QString verdictText(Verdict verdict);
    /// The verdict shows once there is a result.
    static bool showsVerdict(Verdict verdict) { return verdict != Verdict::none; }
    /// Green for a passed check, orange otherwise.
    static bool verdictIsGreen(Verdict verdict) { return verdict == Verdict::passed; }
    /// The readiness check's message, or what the check does; worded for
    /// the hardware (`HardwareWording`).
    static QString hardwareCaption(const std::optional<ReadinessCheckResult>& readiness, bool macHardware = true);
    /// What keeps the fans from being driven (thinkpad_acpi without
    /// fan_control=1, a damaged calibration file), one line each; empty
    /// when nothing does. Missing calibrations are left to the calibration
    /// section.
    static QString hardwareNotesText(const std::vector<std::string>& notes);

    static QString versionText(const QString& currentVersion) { return QStringLiteral("Version ") + currentVersion; }
    static UpdateView updateView(const UpdateCheckStatus& status);
    /// The status view's text: "Up to date", "Download 2.0", the failure's
    /// message; empty for the others.
    static QString updateText(const UpdateCheckStatus& status);
    static bool canCheckForUpdates(const UpdateCheckStatus& status)
    {
        return status.kind() != UpdateCheckStatus::Kind::checking;
    }

    /// "https://<host>/support"; absent when no valid address can be formed.
    static std::optional<QUrl> supportURL(const QString& serviceHost);

    // The fan calibration row, from what the helper said (nothing: it was
    // not asked or could not answer).
    /// Only with an active helper that has hwmon fans to calibrate.
    static bool showsCalibration(HelperRegistrationState helper, const std::optional<FanCalibrationStatus>& status);
    /// "Calibrate…", pressable unless one runs.
    static QString calibrateButtonText() { return QStringLiteral("Calibrate\u2026"); }
    static bool canCalibrate(const std::optional<FanCalibrationStatus>& status);
    static bool showsCalibrationProgress(const std::optional<FanCalibrationStatus>& status);
    /// 0–1.
    static double calibrationProgress(const std::optional<FanCalibrationStatus>& status);
    /// What the fans' calibration means now, the last step while one runs,
    /// its outcome once it has ended.
    static QString calibrationCaption(const std::optional<FanCalibrationStatus>& status);
    /// Orange for a calibration that failed or stored tables that were
    /// refused, the secondary colour otherwise.
    static bool calibrationCaptionIsWarning(const std::optional<FanCalibrationStatus>& status);
};

} // namespace tavrix
