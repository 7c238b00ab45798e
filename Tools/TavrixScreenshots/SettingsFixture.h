#pragma once

#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "Tavrix/Helper/HelperRegistrationState.h"
#include "Tavrix/UI/RulesTabModel.h"
#include "Tavrix/UI/SystemTabModel.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <filesystem>
#include <memory>
#include <optional>

namespace tavrix {

class TavrixViewModel;
class UpdateChecker;

namespace testing {
class LocalHttpServer;
}

/// A settings window's world for the QML tests and the screenshots: the
/// real view model on the simulated machine with its settings in a
/// temporary folder, a helper that answers as told, an update checker
/// asking a local web service, and the tabs' models over them.
class SettingsFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* viewModel READ viewModelObject CONSTANT)
    Q_PROPERTY(tavrix::RulesTabModel* rulesModel READ rulesModel CONSTANT)
    Q_PROPERTY(tavrix::SystemTabModel* systemModel READ systemModel CONSTANT)
    Q_PROPERTY(QStringList actions READ actions NOTIFY actionsChanged)

public:
    explicit SettingsFixture(QObject* parent = nullptr);
    ~SettingsFixture() override;

    TavrixViewModel& viewModel() { return *m_viewModel; }
    QObject* viewModelObject() const;
    RulesTabModel* rulesModel() const { return m_rulesModel; }
    SystemTabModel* systemModel() const { return m_systemModel; }
    UpdateChecker& updateChecker() { return *m_updateChecker; }
    QStringList actions() const { return m_actions; }
    const std::filesystem::path& settingsFolder() const { return m_settingsFolder; }

    /// The helper's registration state from the next tick on; ticks.
    Q_INVOKABLE void setHelperState(const QString& state);
    /// What the helper says of the fans' calibration from now on ("unavailable"
    /// at first); with `ask`, the tab's session asks it at once.
    Q_INVOKABLE void setCalibration(const QString& state, double fraction = 0, const QString& line = {},
        const QString& message = {}, bool ask = true);
    /// What the local web service answers with: "2.0" offers that version;
    /// an empty text makes it fail.
    Q_INVOKABLE void setPublishedVersion(const QString& version);
    /// Runs an update check to its end.
    Q_INVOKABLE void finishUpdateCheck();
    /// The stored curve of a preset as (°C, %) pairs read back from the
    /// settings folder; empty when none is stored.
    Q_INVOKABLE QVariantList storedCurvePoints(const QString& profile) const;
    Q_INVOKABLE double storedCeiling(const QString& profile) const;
    Q_INVOKABLE QString storedSensorSource(const QString& profile) const;
    /// The stored rules' display names and identifiers, in order.
    Q_INVOKABLE QStringList storedRuleNames() const;
    Q_INVOKABLE QStringList storedRuleIdentifiers() const;
    /// A desktop entry file in the fixture's folder; its path.
    Q_INVOKABLE QString writeDesktopEntry(const QString& fileName, const QString& contents) const;
    /// Adds a rule as the picker would, with the background flag set.
    Q_INVOKABLE void addBackgroundRule(const QString& name, const QString& identifier);
    Q_INVOKABLE void clearActions();

Q_SIGNALS:
    void actionsChanged();

private:
    class Helper;
    void record(const QString& action);

    QTemporaryDir m_folder;
    std::filesystem::path m_settingsFolder;
    Helper* m_helper = nullptr;
    std::unique_ptr<testing::LocalHttpServer> m_server;
    std::unique_ptr<TavrixViewModel> m_viewModel;
    std::unique_ptr<UpdateChecker> m_updateChecker;
    RulesTabModel* m_rulesModel = nullptr;
    SystemTabModel* m_systemModel = nullptr;
    QStringList m_actions;
};

} // namespace tavrix
