// The floor for the tray application's memory and CPU figures: a bare Qt
// Quick Controls window (Fusion style, one button), measured beside the
// application in the same run by scripts/measure-ui.sh.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv)
{
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow {
            width: 396; height: 300; visible: true; title: "Bare Qt Quick window"
            Button { anchors.centerIn: parent; text: "Button" }
        }
    )");
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
