// Runs the QML tests of the History window (tst_*.qml beside this file) against the
// real Tavrix.UI module, on a week of made-up history (HistoryFixtures).
#include "HistoryFixtures.h"

#include "Tavrix/Core/HistoryRecorder.h"
#include "Tavrix/UI/SymbolImages.h"
#include "Tavrix/UI/Theme.h"

#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Tavrix_UIPlugin)

namespace tavrix {

/// What QML sees as `fixtures`: the theme, a filled recorder and its end
/// time, and a private folder to export into.
class HistoryTestFixtures : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrix::Theme* theme READ theme CONSTANT)
    Q_PROPERTY(tavrix::HistoryRecorder* recorder READ recorder CONSTANT)
    Q_PROPERTY(double endTime READ endTime CONSTANT)

public:
    explicit HistoryTestFixtures(QObject* parent = nullptr)
        : QObject(parent)
    {
        HistoryFixtures::fill(m_recorder);
    }

    Theme* theme() { return &m_theme; }
    HistoryRecorder* recorder() { return &m_recorder; }
    double endTime() const { return static_cast<double>(HistoryFixtures::defaultEnd); }

    /// A path in this run's own folder.
    Q_INVOKABLE QString temporaryPath(const QString& name) const { return m_folder.filePath(name); }
    /// The file's bytes as UTF-8 text; empty when it cannot be read.
    Q_INVOKABLE QString readFile(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    Theme m_theme;
    HistoryRecorder m_recorder;
    QTemporaryDir m_folder;
};

class HistorySetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        SymbolImages::install(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("fixtures"), new HistoryTestFixtures(engine));
    }
};

} // namespace tavrix

QUICK_TEST_MAIN_WITH_SETUP(TavrixHistoryUITests, tavrix::HistorySetup)

#include "HistoryUITests.moc"
