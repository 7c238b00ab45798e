// The tray icon as a StatusNotifierItem host or an XEmbed tray gets it: a
// name from the icon theme when the theme has it, and pixmaps that read on
// the panel.
#include "Tavrix/Presentation/StatusIconPresenter.h"
#include "Tavrix/UI/SymbolImages.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace tavrix {
namespace {

const std::optional<ComfortLevel> levels[] = {std::nullopt, ComfortLevel::cool, ComfortLevel::warm, ComfortLevel::hot};

// The icon's pixmap at `size` laid over `background`: how many pixels
// differ from the background by at least `least` in every channel.
int pixelsStandingOut(const QIcon& icon, int size, QColor background, int least)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon.pixmap(size, size));
    painter.end();
    int count = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - background.red()) >= least
                && std::abs(pixel.green() - background.green()) >= least
                && std::abs(pixel.blue() - background.blue()) >= least)
                ++count;
        }
    }
    return count;
}

TEST(TrayIcon, ReadsOnDarkAndLightPanelsWhenTheTraySaysNothing)
{
    const auto colors = StatusIconPresenter::symbolColors(std::nullopt);
    for (const auto level : levels) {
        const QString symbol = StatusIconPresenter::symbolName(level);
        SCOPED_TRACE(symbol.toStdString());
        const QIcon icon = SymbolImages::trayIcon(symbol, StatusIconPresenter::themeIconName(level), colors);
        ASSERT_FALSE(icon.isNull());
        for (int size : {16, 22, 32}) {
            EXPECT_GE(pixelsStandingOut(icon, size, QColor(0x1e, 0x1e, 0x2e), 128), size) << size << " px, dark";
            EXPECT_GE(pixelsStandingOut(icon, size, QColor(0xf4, 0xf4, 0xf4), 128), size) << size << " px, light";
        }
    }
    // Drawn in the desktop's text colour alone, as before, the symbol all
    // but vanished on a dark bar.
    const QIcon plain = SymbolImages::icon(QStringLiteral("fanblades"), QColor(0x1d, 0x1d, 0x1f));
    EXPECT_LT(pixelsStandingOut(plain, 22, QColor(0x1e, 0x1e, 0x2e), 128), 1);
}

TEST(TrayIcon, DrawnInTheColourTheTrayNames)
{
    const QIcon icon = SymbolImages::trayIcon(QStringLiteral("fanblades"),
        StatusIconPresenter::themeIconName(std::nullopt), StatusIconPresenter::symbolColors(0x336699));
    const QImage image = icon.pixmap(32, 32).toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 255)
                continue;
            ++opaque;
            EXPECT_EQ(pixel.rgb() & 0xffffff, 0x336699U) << x << "," << y;
        }
    }
    EXPECT_GT(opaque, 20);
}

TEST(TrayIcon, NamedFromTheIconThemeOnlyWhereTheThemeHasIt)
{
    // The package's symbolic icons in a hicolor theme of their own.
    QTemporaryDir share;
    ASSERT_TRUE(share.isValid());
    const std::filesystem::path status = std::filesystem::path(share.path().toStdString()) / "hicolor/scalable/status";
    std::filesystem::create_directories(status);
    std::filesystem::copy_file(
        "/usr/share/icons/hicolor/index.theme", status.parent_path().parent_path() / "index.theme");
    for (const auto& entry : std::filesystem::directory_iterator(TAVRIX_STATUS_ICONS_DIR))
        std::filesystem::copy_file(entry.path(), status / entry.path().filename());
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("hicolor")); // what a desktop's theme falls back on

    QIcon::setThemeSearchPaths({share.path()});
    for (const auto level : levels) {
        const QString name = StatusIconPresenter::themeIconName(level);
        EXPECT_EQ(SymbolImages::trayIcon(
                      StatusIconPresenter::symbolName(level), name, StatusIconPresenter::symbolColors(std::nullopt))
                      .name(),
            name)
            << "installed as " << name.toStdString() << ".svg";
    }

    // Where it is not installed, no name: a host would show its "missing"
    // icon for it instead of the pixmaps.
    QTemporaryDir empty;
    QIcon::setThemeSearchPaths({empty.path()});
    const QIcon unnamed = SymbolImages::trayIcon(QStringLiteral("fanblades"),
        StatusIconPresenter::themeIconName(std::nullopt), StatusIconPresenter::symbolColors(std::nullopt));
    EXPECT_TRUE(unnamed.name().isEmpty());
    EXPECT_FALSE(unnamed.isNull());
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
}

} // namespace
} // namespace tavrix

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // No window is shown; listing the tests needs no display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
