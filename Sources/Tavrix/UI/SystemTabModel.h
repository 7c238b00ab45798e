#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavrix {

class TavrixViewModel;
class UpdateChecker;

/// What the System tab binds to: its texts, colours and visibilities
/// (`SystemTabPresenter`) over the view model and the update checker, and
/// its buttons' actions. Platform actions (approving the helper, opening a
/// page in the browser) are requests the shell answers.
class SystemTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides the System tab's model")
    Q_PROPERTY(int fanSpeedUnitIndex READ fanSpeedUnitIndex WRITE setFanSpeedUnitIndex NOTIFY changed)
    Q_PROPERTY(QString helperStatusText READ helperStatusText NOTIFY changed)
    Q_PROPERTY(bool helperStatusIsGreen READ helperStatusIsGreen NOTIFY changed)
    Q_PROPERTY(bool showsEnableHelper READ showsEnableHelper NOTIFY changed)
    Q_PROPERTY(bool showsVerdict READ showsVerdict NOTIFY changed)
    Q_PROPERTY(bool verdictIsGreen READ verdictIsGreen NOTIFY changed)
    Q_PROPERTY(QString verdictText READ verdictText NOTIFY changed)
    Q_PROPERTY(QString hardwareCaption READ hardwareCaption NOTIFY changed)
    /// What keeps the fans from being driven; empty when nothing does.
    Q_PROPERTY(QString hardwareNotes READ hardwareNotes NOTIFY changed)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    /// "nothing", "progress", "upToDate", "downloadButton" or "failure".
    Q_PROPERTY(QString updateView READ updateView NOTIFY changed)
    Q_PROPERTY(QString updateText READ updateText NOTIFY changed)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY changed)
    Q_PROPERTY(bool showsCalibration READ showsCalibration NOTIFY changed)
    Q_PROPERTY(QString calibrateButtonText READ calibrateButtonText CONSTANT)
    Q_PROPERTY(bool canCalibrate READ canCalibrate NOTIFY changed)
    Q_PROPERTY(bool showsCalibrationProgress READ showsCalibrationProgress NOTIFY changed)
    Q_PROPERTY(double calibrationProgress READ calibrationProgress NOTIFY changed)
    Q_PROPERTY(QString calibrationCaption READ calibrationCaption NOTIFY changed)
    Q_PROPERTY(bool calibrationCaptionIsWarning READ calibrationCaptionIsWarning NOTIFY changed)

public:
    SystemTabModel(
        TavrixViewModel& viewModel, UpdateChecker& updateChecker, QString serviceHost, QObject* parent = nullptr);

    int fanSpeedUnitIndex() const;
    void setFanSpeedUnitIndex(int index);
    QString helperStatusText() const;
    bool helperStatusIsGreen() const;
    bool showsEnableHelper() const;
    bool showsVerdict() const;
    bool verdictIsGreen() const;
    QString verdictText() const;
    QString hardwareCaption() const;
    QString hardwareNotes() const;
    QString versionText() const;
    QString updateView() const;
    QString updateText() const;
    bool canCheckForUpdates() const;
    bool showsCalibration() const;
    QString calibrateButtonText() const;
    bool canCalibrate() const;
    bool showsCalibrationProgress() const;
    double calibrationProgress() const;
    QString calibrationCaption() const;
    bool calibrationCaptionIsWarning() const;

    Q_INVOKABLE void enableHelper();
    Q_INVOKABLE void openLoginItems() { Q_EMIT approveHelperRequested(); }
    Q_INVOKABLE void runCheck();
    /// Without an alert: progress and result show in the tab.
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void download();
    Q_INVOKABLE void contactSupport();
    /// Starts the helper's fan calibration; progress shows in the tab.
    Q_INVOKABLE void calibrate();

Q_SIGNALS:
    void changed();
    void approveHelperRequested();
    void openURLRequested(const QUrl& address);

private:
    // Both outlive the tab's model.
    TavrixViewModel& m_viewModel;
    UpdateChecker& m_updateChecker;
    QString m_serviceHost;
};

} // namespace tavrix
