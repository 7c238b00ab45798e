#include "Tavrix/Presentation/SystemTabPresenter.h"

#include "SMCBridge/Common/SMCError.h"
#include "Tavrix/Platform/QtText.h"
#include "Tavrix/Presentation/HardwareWording.h"

#include <algorithm>

namespace tavrix {

QString SystemTabPresenter::helperStatusText(HelperRegistrationState state)
{
    switch (state) {
    case HelperRegistrationState::enabled:
        return QStringLiteral("Active");
    case HelperRegistrationState::notRegistered:
        return QStringLiteral("Not Enabled");
    case HelperRegistrationState::requiresApproval:
        return QStringLiteral("Needs Approval");
    case HelperRegistrationState::notFound:
        return QStringLiteral("Unavailable");
    case HelperRegistrationState::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

SystemTabPresenter::Verdict SystemTabPresenter::verdict(const std::optional<ReadinessCheckResult>& readiness)
{
    if (!readiness)
        return Verdict::none;
    return readiness->passed ? Verdict::passed : Verdict::actionNeeded;
}

QString SystemTabPresenter::verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::passed:
        return QStringLiteral("Passed");
    case Verdict::actionNeeded:
        return QStringLiteral("Action Needed");
    case Verdict::none:
        break;
    }
    return {};
}

QString SystemTabPresenter::hardwareCaption(const std::optional<ReadinessCheckResult>& readiness, bool macHardware)
{
    if (readiness)
        return HardwareWording::text(qText(readiness->message), macHardware);
    return HardwareWording::text(
        QStringLiteral("Briefly verifies fan control works on this Mac, then immediately returns fans to automatic."),
        macHardware);
}

QString SystemTabPresenter::hardwareNotesText(const std::vector<std::string>& notes)
{
    // Missing calibrations are the calibration section's to tell.
    const std::string uncalibrated = SMCError::fanNotCalibrated().description();
    QString text;
    for (const std::string& note : notes) {
        if (note == uncalibrated)
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += qText(note);
    }
    return text;
}

SystemTabPresenter::UpdateView SystemTabPresenter::updateView(const UpdateCheckStatus& status)
{
    switch (status.kind()) {
    case UpdateCheckStatus::Kind::checking:
        return UpdateView::progress;
    case UpdateCheckStatus::Kind::upToDate:
        return UpdateView::upToDate;
    case UpdateCheckStatus::Kind::updateAvailable:
        return UpdateView::downloadButton;
    case UpdateCheckStatus::Kind::failed:
        return UpdateView::failure;
    case UpdateCheckStatus::Kind::idle:
        break;
    }
    return UpdateView::nothing;
}

QString SystemTabPresenter::updateText(const UpdateCheckStatus& status)
{
    switch (status.kind()) {
    case UpdateCheckStatus::Kind::upToDate:
        return QStringLiteral("Up to date");
    case UpdateCheckStatus::Kind::updateAvailable:
        return QStringLiteral("Download ") + status.version();
    case UpdateCheckStatus::Kind::failed:
        return status.message();
    case UpdateCheckStatus::Kind::idle:
    case UpdateCheckStatus::Kind::checking:
        break;
    }
    return {};
}

std::optional<QUrl> SystemTabPresenter::supportURL(const QString& serviceHost)
{
    const QUrl address(QStringLiteral("https://") + serviceHost + QStringLiteral("/support"), QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        return std::nullopt;
    return address;
}

bool SystemTabPresenter::showsCalibration(
    HelperRegistrationState helper, const std::optional<FanCalibrationStatus>& status)
{
    return helper == HelperRegistrationState::enabled && status
        && status->state != FanCalibrationStatus::State::unavailable;
}

bool SystemTabPresenter::canCalibrate(const std::optional<FanCalibrationStatus>& status)
{
    return status && status->state != FanCalibrationStatus::State::running
        && status->state != FanCalibrationStatus::State::unavailable;
}

bool SystemTabPresenter::showsCalibrationProgress(const std::optional<FanCalibrationStatus>& status)
{
    return status && status->state == FanCalibrationStatus::State::running;
}

double SystemTabPresenter::calibrationProgress(const std::optional<FanCalibrationStatus>& status)
{
    if (!showsCalibrationProgress(status) || !(status->fraction > 0))
        return 0;
    return std::min(status->fraction, 1.0);
}

QString SystemTabPresenter::calibrationCaption(const std::optional<FanCalibrationStatus>& status)
{
    using State = FanCalibrationStatus::State;
    const QString uncalibrated = QStringLiteral(
        "Fans are only read until they are calibrated. Calibrating runs each fan from full speed down to a stop "
        "and back up, about two minutes; the fans are loud meanwhile.");
    if (!status)
        return {};
    switch (status->state) {
    case State::unavailable:
        return {};
    case State::uncalibrated:
        // Stored tables that were refused say why first.
        return status->message.isEmpty() ? uncalibrated : status->message + QLatin1Char(' ') + uncalibrated;
    case State::calibrated:
        return QStringLiteral("The fans are calibrated. Calibrate again after changing or cleaning a fan.");
    case State::running:
        if (status->line.isEmpty())
            return QStringLiteral("Starting the calibration\u2026");
        return QStringLiteral("Calibrating\u2026 ") + status->line;
    case State::succeeded:
    case State::failed:
        return status->message;
    }
    return {};
}

bool SystemTabPresenter::calibrationCaptionIsWarning(const std::optional<FanCalibrationStatus>& status)
{
    if (!status)
        return false;
    return status->state == FanCalibrationStatus::State::failed
        || (status->state == FanCalibrationStatus::State::uncalibrated && !status->message.isEmpty());
}

} // namespace tavrix
