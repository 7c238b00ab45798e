#pragma once

#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "Tavrix/Helper/HelperRegistrationState.h"
#include "Tavrix/Updates/UpdateCheckStatus.h"

#include <QString>
#include <QUrl>

#include <optional>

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
    static QString hardwareCaption(const std::optional<ReadinessCheckResult>& readiness);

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
};

} // namespace tavrix
