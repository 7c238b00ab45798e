#include "Tavrix/UI/SystemTabModel.h"

#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/Presentation/HardwareWording.h"
#include "Tavrix/Presentation/SystemTabPresenter.h"
#include "Tavrix/Updates/UpdateChecker.h"

#include <QTimer>

namespace tavrix {

namespace {

constexpr FanSpeedDisplayUnit unitSegments[] = {FanSpeedDisplayUnit::percent, FanSpeedDisplayUnit::rpm};

} // namespace

SystemTabModel::SystemTabModel(
    TavrixViewModel& viewModel, UpdateChecker& updateChecker, QString serviceHost, QObject* parent)
    : QObject(parent)
    , m_viewModel(viewModel)
    , m_updateChecker(updateChecker)
    , m_serviceHost(std::move(serviceHost))
{
    connect(&viewModel, &TavrixViewModel::fanSpeedDisplayUnitChanged, this, &SystemTabModel::changed);
    connect(&viewModel, &TavrixViewModel::helperStatusChanged, this, &SystemTabModel::changed);
    connect(&viewModel, &TavrixViewModel::readinessChanged, this, &SystemTabModel::changed);
    connect(&updateChecker, &UpdateChecker::statusChanged, this, &SystemTabModel::changed);
    FanCalibrationSession& calibration = viewModel.controlLoop().fanCalibration();
    connect(&calibration, &FanCalibrationSession::changed, this, &SystemTabModel::changed);
    // Whether there is anything to calibrate is the helper's to say.
    connect(&viewModel, &TavrixViewModel::helperStatusChanged, &calibration, &FanCalibrationSession::refresh);
    calibration.refresh();
}

int SystemTabModel::fanSpeedUnitIndex() const
{
    return m_viewModel.fanSpeedDisplayUnit() == FanSpeedDisplayUnit::rpm ? 1 : 0;
}

void SystemTabModel::setFanSpeedUnitIndex(int index)
{
    if ((index == 0 || index == 1))
        m_viewModel.setFanSpeedDisplayUnit(unitSegments[index]);
}

QString SystemTabModel::helperStatusText() const
{
    return SystemTabPresenter::helperStatusText(m_viewModel.helperStatus());
}

bool SystemTabModel::helperStatusIsGreen() const
{
    return SystemTabPresenter::helperStatusIsGreen(m_viewModel.helperStatus());
}

bool SystemTabModel::showsEnableHelper() const
{
    return SystemTabPresenter::showsEnableHelper(m_viewModel.helperStatus());
}

bool SystemTabModel::showsVerdict() const
{
    return SystemTabPresenter::showsVerdict(SystemTabPresenter::verdict(m_viewModel.readiness()));
}

bool SystemTabModel::verdictIsGreen() const
{
    return SystemTabPresenter::verdictIsGreen(SystemTabPresenter::verdict(m_viewModel.readiness()));
}

QString SystemTabModel::verdictText() const
{
    return SystemTabPresenter::verdictText(SystemTabPresenter::verdict(m_viewModel.readiness()));
}

QString SystemTabModel::hardwareNotes() const
{
    // Read again whenever the tab changes: a calibration may have just
    // given the fans their tables.
    return SystemTabPresenter::hardwareNotesText(SMCUserClientSettings::fromEnvironment().hardwareNotes());
}

QString SystemTabModel::hardwareCaption() const
{
    return SystemTabPresenter::hardwareCaption(m_viewModel.readiness(), HardwareWording::macHardware());
}

QString SystemTabModel::versionText() const
{
    return SystemTabPresenter::versionText(m_updateChecker.currentVersion());
}

QString SystemTabModel::updateView() const
{
    switch (SystemTabPresenter::updateView(m_updateChecker.status())) {
    case SystemTabPresenter::UpdateView::progress:
        return QStringLiteral("progress");
    case SystemTabPresenter::UpdateView::upToDate:
        return QStringLiteral("upToDate");
    case SystemTabPresenter::UpdateView::downloadButton:
        return QStringLiteral("downloadButton");
    case SystemTabPresenter::UpdateView::failure:
        return QStringLiteral("failure");
    case SystemTabPresenter::UpdateView::nothing:
        break;
    }
    return QStringLiteral("nothing");
}

QString SystemTabModel::updateText() const { return SystemTabPresenter::updateText(m_updateChecker.status()); }

bool SystemTabModel::canCheckForUpdates() const
{
    return SystemTabPresenter::canCheckForUpdates(m_updateChecker.status());
}

void SystemTabModel::enableHelper() { m_viewModel.installHelper(); }

void SystemTabModel::runCheck() { m_viewModel.runReadinessCheck(); }

void SystemTabModel::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    // A job of its own on the main thread, after the press is handled.
    QTimer::singleShot(0, this, [this] { m_updateChecker.checkForUpdates(false); });
}

void SystemTabModel::download()
{
    if (m_updateChecker.status().kind() == UpdateCheckStatus::Kind::updateAvailable)
        Q_EMIT openURLRequested(m_updateChecker.status().downloadURL());
}

void SystemTabModel::contactSupport()
{
    if (const auto address = SystemTabPresenter::supportURL(m_serviceHost))
        Q_EMIT openURLRequested(*address);
}

bool SystemTabModel::showsCalibration() const
{
    return SystemTabPresenter::showsCalibration(
        m_viewModel.helperStatus(), m_viewModel.controlLoop().fanCalibration().status());
}

QString SystemTabModel::calibrateButtonText() const { return SystemTabPresenter::calibrateButtonText(); }

bool SystemTabModel::canCalibrate() const
{
    return SystemTabPresenter::canCalibrate(m_viewModel.controlLoop().fanCalibration().status());
}

bool SystemTabModel::showsCalibrationProgress() const
{
    return SystemTabPresenter::showsCalibrationProgress(m_viewModel.controlLoop().fanCalibration().status());
}

double SystemTabModel::calibrationProgress() const
{
    return SystemTabPresenter::calibrationProgress(m_viewModel.controlLoop().fanCalibration().status());
}

QString SystemTabModel::calibrationCaption() const
{
    return SystemTabPresenter::calibrationCaption(m_viewModel.controlLoop().fanCalibration().status());
}

bool SystemTabModel::calibrationCaptionIsWarning() const
{
    return SystemTabPresenter::calibrationCaptionIsWarning(m_viewModel.controlLoop().fanCalibration().status());
}

void SystemTabModel::calibrate() { m_viewModel.controlLoop().fanCalibration().start(); }

} // namespace tavrix
