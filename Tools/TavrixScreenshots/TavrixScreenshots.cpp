// Renders the popover and the settings window in their documented states
// and the History window on its 1-hour and 24-hour ranges, light and dark,
// into PNG files: TavrixScreenshots <output folder>. Runs on any Qt
// platform; the script runs it offscreen with the software renderer.
#include "HistoryFixtures.h"
#include "PopoverFixtures.h"
#include "SettingsFixture.h"

#include "Tavrix/Core/HistoryRecorder.h"
#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/UI/CurveChart.h"
#include "Tavrix/UI/HistoryChart.h"
#include "Tavrix/UI/HistoryExporter.h"
#include "Tavrix/UI/PopoverModel.h"
#include "Tavrix/UI/SymbolImages.h"
#include "Tavrix/UI/Theme.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTextStream>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Tavrix_UIPlugin)

namespace {

using namespace tavrix;

// What the screenshots show, file name first.
struct Shot {
    const char* file;
    const char* state;
    const char* keyboardFocus = nullptr; ///< the element Tab has reached, if any
};
constexpr Shot shots[] = {
    {"popover-normal", "normal"},
    {"popover-fanless", "fanless"},
    {"popover-helper-banner", "helperSetup"},
    {"popover-override-bubble", "override"},
    {"popover-hand-off", "handOff"},
    {"popover-runtime-error", "runtimeError"},
    {"popover-keyboard-focus", "normal", "preset-auto"},
};

// The item named `name` at or under `item` in the item tree (a Repeater's
// items are nobody's QObject children).
QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// Gives the element `name` the keyboard as Tab does, so it shows its
// focus ring.
void giveKeyboardFocus(QQuickView& view, const char* name)
{
    if (!name)
        return;
    view.requestActivate();
    QCoreApplication::processEvents(); // the window is active once this arrives
    if (QQuickItem* item = findItem(view.rootObject(), QString::fromUtf8(name)))
        item->forceActiveFocus(Qt::TabFocusReason);
}

bool render(const Shot& shot, Theme::Appearance appearance, const QString& folder, QTextStream& err)
{
    Theme theme;
    theme.setAppearance(appearance);
    PopoverModel model(&theme);
    model.setInputs(*PopoverFixtures::inputs(QString::fromUtf8(shot.state)));

    QQuickView view;
    SymbolImages::install(*view.engine());
    view.setColor(Qt::transparent);
    view.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)},
        {QStringLiteral("theme"), QVariant::fromValue(&theme)}});
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tavrix/UI/qml/Popover.qml")));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors())
            err << error.toString() << '\n';
        return false;
    }
    view.show();
    // The bubble opens once the badge is laid out, as a press would open it.
    if (PopoverFixtures::opensOverrideInfo(QString::fromUtf8(shot.state)))
        model.setShowOverrideInfo(true);
    giveKeyboardFocus(view, shot.keyboardFocus);
    QImage image = view.grabWindow();
    const QString suffix = appearance == Theme::Appearance::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    const QString path = folder + u'/' + QString::fromUtf8(shot.file) + suffix + QStringLiteral(".png");
    if (image.isNull() || !image.save(path)) {
        err << "Could not render " << path << '\n';
        return false;
    }
    QTextStream(stdout) << path << '\n';
    return true;
}

// The settings window's screenshots: the tab shown and what is set up first.
struct SettingsShot {
    const char* file;
    int tab;
    void (*prepare)(SettingsFixture& world);
    const char* keyboardFocus = nullptr; ///< the element Tab has reached, if any
};

void noPreparation(SettingsFixture&) { }

const SettingsShot settingsShots[] = {
    {"settings-curves-info", 1, noPreparation},
    {"settings-curves-dragging", 1, noPreparation},
    {"settings-rules", 0,
        [](SettingsFixture& world) {
            world.addBackgroundRule(QStringLiteral("Render Farm"), QStringLiteral("org.example.Render"));
        }},
    {"settings-rules-switching-off", 0, [](SettingsFixture& world) { world.rulesModel()->setEnabled(false); }},
    {"settings-system-active", 2, [](SettingsFixture& world) { world.setHelperState(QStringLiteral("enabled")); }},
    {"settings-system-not-enabled", 2,
        [](SettingsFixture& world) { world.setHelperState(QStringLiteral("notRegistered")); }},
    {"settings-system-needs-approval", 2,
        [](SettingsFixture& world) { world.setHelperState(QStringLiteral("requiresApproval")); }},
    {"settings-system-unavailable", 2,
        [](SettingsFixture& world) { world.setHelperState(QStringLiteral("notFound")); }},
    {"settings-system-unknown", 2, [](SettingsFixture& world) { world.setHelperState(QStringLiteral("unknown")); }},
    {"settings-system-uncalibrated", 2,
        [](SettingsFixture& world) { world.setCalibration(QStringLiteral("uncalibrated")); }},
    {"settings-system-calibrating", 2,
        [](SettingsFixture& world) {
            world.setCalibration(QStringLiteral("running"), 0.42, QStringLiteral("pwm2: duty 143: 1320 RPM"));
        }},
    {"settings-system-update-available", 2,
        [](SettingsFixture& world) {
            world.setPublishedVersion(QStringLiteral("2.0"));
            world.finishUpdateCheck();
            world.viewModel().runReadinessCheck();
        }},
    {"settings-keyboard-focus", 1, noPreparation, "segment-Curves"},
};

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool renderSettings(const SettingsShot& shot, Theme::Appearance appearance, const QString& folder, QTextStream& err)
{
    Theme theme;
    theme.setAppearance(appearance);
    SettingsFixture world;
    {
        // The live dot needs the first reading.
        QEventLoop loop;
        QObject::connect(&world.viewModel(), &TavrixViewModel::pollApplied, &loop, &QEventLoop::quit);
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        if (!world.viewModel().reading())
            loop.exec();
    }
    world.viewModel().setSelectedSettingsTabIndex(shot.tab);
    shot.prepare(world);

    QQuickView view;
    SymbolImages::install(*view.engine());
    view.setInitialProperties({{QStringLiteral("theme"), QVariant::fromValue(&theme)},
        {QStringLiteral("viewModel"), QVariant::fromValue(world.viewModelObject())},
        {QStringLiteral("rulesModel"), QVariant::fromValue(world.rulesModel())},
        {QStringLiteral("systemModel"), QVariant::fromValue(world.systemModel())}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tavrix/UI/qml/SettingsWindow.qml")));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors())
            err << error.toString() << '\n';
        return false;
    }
    view.resize(600, 480);
    view.show();
    giveKeyboardFocus(view, shot.keyboardFocus);
    settle(50);
    if (auto* chart = view.rootObject()->findChild<CurveChart*>(QStringLiteral("chart"))) {
        const QString name = QString::fromUtf8(shot.file);
        if (name.endsWith(QLatin1String("info")))
            chart->model()->setShowGraphInfo(true);
        if (name.endsWith(QLatin1String("dragging"))) {
            // Held on the third point, moved up and right.
            const QPointF point = chart->model()->plottedPointValues().at(2);
            const QPointF at = chart->positionOf(point.x(), point.y());
            chart->handleDrag(at);
            chart->handleDrag(at + QPointF(30, -35));
        }
        settle(150);
    }
    QImage image = view.grabWindow();
    const QString suffix = appearance == Theme::Appearance::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    const QString path = folder + u'/' + QString::fromUtf8(shot.file) + suffix + QStringLiteral(".png");
    if (image.isNull() || !image.save(path)) {
        err << "Could not render " << path << '\n';
        return false;
    }
    QTextStream(stdout) << path << '\n';
    return true;
}

// The History window on a range, the pointer at three quarters of the way.
bool renderHistory(const char* range, Theme::Appearance appearance, const QString& folder, QTextStream& err)
{
    Theme theme;
    theme.setAppearance(appearance);
    HistoryRecorder recorder;
    HistoryFixtures::fill(recorder);
    HistoryExporter exporter;

    QQuickView view;
    SymbolImages::install(*view.engine());
    view.setInitialProperties({{QStringLiteral("theme"), QVariant::fromValue(&theme)},
        {QStringLiteral("recorder"), QVariant::fromValue(&recorder)},
        {QStringLiteral("exporter"), QVariant::fromValue(&exporter)},
        {QStringLiteral("endTime"), static_cast<double>(HistoryFixtures::defaultEnd)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(760, 460);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tavrix/UI/qml/HistoryWindow.qml")));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors())
            err << error.toString() << '\n';
        return false;
    }
    auto* chart = view.rootObject()->findChild<HistoryChart*>(QStringLiteral("chart"));
    auto* bar = view.rootObject()->findChild<QObject*>(QStringLiteral("rangeBar"));
    if (!chart || !bar) {
        err << "The History window has no chart or range bar\n";
        return false;
    }
    const QStringList ranges{QStringLiteral("10m"), QStringLiteral("1h"), QStringLiteral("24h"), QStringLiteral("7d")};
    bar->setProperty("currentIndex", ranges.indexOf(QString::fromUtf8(range)));
    view.show();
    chart->setHoverX(chart->width() * 0.75);
    QImage image = view.grabWindow();
    const QString suffix = appearance == Theme::Appearance::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    const QString path =
        folder + QStringLiteral("/history-") + QString::fromUtf8(range) + suffix + QStringLiteral(".png");
    if (image.isNull() || !image.save(path)) {
        err << "Could not render " << path << '\n';
        return false;
    }
    QTextStream(stdout) << path << '\n';
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QGuiApplication application(argc, argv);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        err << "usage: TavrixScreenshots <output folder>\n";
        return 2;
    }
    const QString folder = arguments[1];
    if (!QDir().mkpath(folder)) {
        err << "Cannot create " << folder << '\n';
        return 1;
    }
    bool ok = true;
    for (const Shot& shot : shots)
        for (const Theme::Appearance appearance : {Theme::Appearance::light, Theme::Appearance::dark})
            ok = render(shot, appearance, folder, err) && ok;
    for (const SettingsShot& shot : settingsShots)
        for (const Theme::Appearance appearance : {Theme::Appearance::light, Theme::Appearance::dark})
            ok = renderSettings(shot, appearance, folder, err) && ok;
    for (const char* range : {"1h", "24h"})
        for (const Theme::Appearance appearance : {Theme::Appearance::light, Theme::Appearance::dark})
            ok = renderHistory(range, appearance, folder, err) && ok;
    return ok ? 0 : 1;
}
