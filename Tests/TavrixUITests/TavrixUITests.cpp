// Runs the QML tests of the popover and the settings window (tst_*.qml
// beside this file) against the real Tavrix.UI module, with popover models
// in the named states of PopoverFixtures, settings windows over a real view
// model (SettingsFixture) and a record of the actions the controls request.
#include "PopoverFixtures.h"
#include "SettingsFixture.h"

#include "Tavrix/UI/PopoverModel.h"
#include "Tavrix/UI/SymbolImages.h"
#include "Tavrix/UI/Theme.h"

#include <QAccessible>
#include <QMetaEnum>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <functional>

Q_IMPORT_QML_PLUGIN(Tavrix_UIPlugin)

namespace tavrix {

/// What QML sees as `fixtures`: the theme, a factory of models in named
/// states, and the actions their controls asked for, in order.
class PopoverTestFixtures : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrix::Theme* theme READ theme CONSTANT)
    Q_PROPERTY(QStringList actions READ actions NOTIFY actionsChanged)

public:
    using QObject::QObject;

    Theme* theme() { return &m_theme; }
    QStringList actions() const { return m_actions; }

    /// A new model in `state`; null (and a warning) for an unknown state.
    Q_INVOKABLE tavrix::PopoverModel* model(const QString& state)
    {
        const auto inputs = PopoverFixtures::inputs(state);
        if (!inputs) {
            qWarning("No popover state named %s", qPrintable(state));
            return nullptr;
        }
        auto* model = new PopoverModel(&m_theme, this);
        model->setInputs(*inputs);
        connect(model, &PopoverModel::presetChosen, this, [this](ThermalProfile profile) {
            record(QStringLiteral("preset:") + QString::fromUtf8(rawValue(profile)));
        });
        connect(model, &PopoverModel::enableHelperRequested, this, [this] { record(QStringLiteral("enableHelper")); });
        connect(
            model, &PopoverModel::approveHelperRequested, this, [this] { record(QStringLiteral("approveHelper")); });
        connect(model, &PopoverModel::rebindRequested, this, [this] { record(QStringLiteral("rebind")); });
        connect(model, &PopoverModel::openSettingsRequested, this, [this] { record(QStringLiteral("openSettings")); });
        connect(model, &PopoverModel::quitRequested, this, [this] { record(QStringLiteral("quit")); });
        connect(model, &PopoverModel::dismissRequested, this, [this] { record(QStringLiteral("dismiss")); });
        return model;
    }

    /// A new settings window's world; the previous one goes.
    Q_INVOKABLE tavrix::SettingsFixture* settings()
    {
        delete m_settings;
        m_settings = new SettingsFixture(this);
        return m_settings;
    }

    /// Tells the controls made so far that accessibility became active, as
    /// Qt does when a screen reader starts (the offscreen platform has no
    /// accessibility bridge of its own to say so).
    Q_INVOKABLE void activateAccessibility() { QAccessible::setActive(true); }

    /// The accessible actions `item` offers ("Press", "Toggle", …), as a
    /// screen reader lists them.
    Q_INVOKABLE QStringList accessibleActions(QObject* item) const
    {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        QAccessibleActionInterface* actions = accessible ? accessible->actionInterface() : nullptr;
        return actions ? actions->actionNames() : QStringList();
    }

    /// Does the accessible action `action` on `item`, as a screen reader does.
    Q_INVOKABLE void doAccessibleAction(QObject* item, const QString& action)
    {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        if (QAccessibleActionInterface* actions = accessible ? accessible->actionInterface() : nullptr)
            actions->doAction(action);
    }

    /// The names of everything a screen reader finds under `item`, walking
    /// the accessibility tree as it does.
    Q_INVOKABLE QStringList accessibleNames(QObject* item) const
    {
        QStringList names;
        const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* accessible) {
            for (int index = 0; index < accessible->childCount(); ++index) {
                if (QAccessibleInterface* child = accessible->child(index)) {
                    names.append(child->text(QAccessible::Name));
                    walk(child);
                }
            }
        };
        if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item))
            walk(accessible);
        return names;
    }

    /// What a screen reader learns of `item`: its role ("RadioButton",
    /// "PageTab", …) and whether it says checked or selected.
    Q_INVOKABLE QVariantMap accessibleState(QObject* item) const
    {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        if (!accessible)
            return {};
        const QAccessible::State state = accessible->state();
        return {
            {QStringLiteral("role"),
                QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(accessible->role()))},
            {QStringLiteral("checked"), bool(state.checked)},
            {QStringLiteral("selected"), bool(state.selected)},
        };
    }

    Q_INVOKABLE void clearActions()
    {
        m_actions.clear();
        Q_EMIT actionsChanged();
    }

Q_SIGNALS:
    void actionsChanged();

private:
    void record(const QString& action)
    {
        m_actions.append(action);
        Q_EMIT actionsChanged();
    }

    Theme m_theme;
    QStringList m_actions;
    QPointer<SettingsFixture> m_settings;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        SymbolImages::install(*engine);
        auto* fixtures = new PopoverTestFixtures(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("fixtures"), fixtures);
    }
};

} // namespace tavrix

QUICK_TEST_MAIN_WITH_SETUP(TavrixUITests, tavrix::Setup)

#include "TavrixUITests.moc"
