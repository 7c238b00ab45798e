#pragma once

#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "Tavrix/Core/AppRuleListModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tavrix {

class TavrixViewModel;

/// What the Rules tab binds to: the switching configuration's settings with
/// their row states (`RulesTabPresenter`) and the rule list, and the edits
/// its controls make. Every edit writes the whole configuration back to the
/// view model, which stores it at once. Pickers offer every preset in
/// declaration order, by index.
class RulesTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides the Rules tab's model")
    Q_PROPERTY(QStringList presetNames READ presetNames CONSTANT)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool detailRowsEnabled READ detailRowsEnabled NOTIFY changed)
    Q_PROPERTY(int batteryIndex READ batteryIndex WRITE setBatteryIndex NOTIFY changed)
    Q_PROPERTY(int acPowerIndex READ acPowerIndex WRITE setAcPowerIndex NOTIFY changed)
    Q_PROPERTY(bool useClamshellRule READ useClamshellRule WRITE setUseClamshellRule NOTIFY changed)
    Q_PROPERTY(bool showsClamshellPicker READ showsClamshellPicker NOTIFY changed)
    Q_PROPERTY(int clamshellIndex READ clamshellIndex WRITE setClamshellIndex NOTIFY changed)
    Q_PROPERTY(tavrix::AppRuleListModel* rules READ rules CONSTANT)

public:
    explicit RulesTabModel(TavrixViewModel& viewModel, QObject* parent = nullptr);

    QStringList presetNames() const;
    bool isEnabled() const { return config().isEnabled; }
    void setEnabled(bool enabled);
    bool detailRowsEnabled() const;
    int batteryIndex() const;
    void setBatteryIndex(int index);
    int acPowerIndex() const;
    void setAcPowerIndex(int index);
    bool useClamshellRule() const { return config().useClamshellRule; }
    void setUseClamshellRule(bool used);
    bool showsClamshellPicker() const;
    int clamshellIndex() const;
    void setClamshellIndex(int index);
    AppRuleListModel* rules() const;

    /// A preset's identifier's place in the pickers, -1 for none.
    Q_INVOKABLE int presetIndex(const QString& profile) const;
    Q_INVOKABLE void setRuleEnabled(const QString& id, bool enabled);
    Q_INVOKABLE void setRuleTargetIndex(const QString& id, int index);
    Q_INVOKABLE void removeRule(const QString& id);
    /// "Add App…": the shell shows the desktop-entry picker.
    Q_INVOKABLE void addApp() { Q_EMIT addAppRequested(); }
    /// Adds a rule for the desktop entry at `path`, targeting Auto, not in
    /// the background; an entry that cannot be read adds nothing. True when
    /// a rule was added.
    Q_INVOKABLE bool addDesktopEntry(const QString& path);

Q_SIGNALS:
    void changed();
    void addAppRequested();

private:
    const AutoSwitchConfig& config() const;
    template <typename Edit>
    void edit(Edit change);

    TavrixViewModel& m_viewModel; // outlives the tab's model
};

} // namespace tavrix
