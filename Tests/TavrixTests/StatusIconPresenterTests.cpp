// The tray icon's symbol follows the latest reading's comfort level.
#include "Tavrix/Presentation/StatusIconPresenter.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrix {
namespace {

TEST(StatusIconPresenter, SymbolForEachComfortLevel)
{
    EXPECT_EQ(StatusIconPresenter::symbolName(std::nullopt), QStringLiteral("fanblades"));
    EXPECT_EQ(StatusIconPresenter::symbolName(ComfortLevel::cool), QStringLiteral("fanblades"));
    EXPECT_EQ(StatusIconPresenter::symbolName(ComfortLevel::warm), QStringLiteral("thermometer.medium"));
    EXPECT_EQ(StatusIconPresenter::symbolName(ComfortLevel::hot), QStringLiteral("flame.fill"));
}

TEST(StatusIconPresenter, SurfaceTemperaturesAcrossTheThresholds)
{
    struct Case {
        double surfaceCelsius;
        const char* symbol;
    };
    const Case cases[] = {
        {34.9, "fanblades"}, {35.0, "thermometer.medium"}, {40.9, "thermometer.medium"}, {41.0, "flame.fill"},
        {std::numeric_limits<double>::quiet_NaN(), "flame.fill"}, // an unknown surface is the worst case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surfaceCelsius);
        EXPECT_EQ(StatusIconPresenter::symbolName(comfortLevelFrom(c.surfaceCelsius)), QString::fromUtf8(c.symbol));
    }
}

TEST(StatusIconPresenter, ThemeNamesAreThoseThePackageInstalls)
{
    // packaging/icons/status/<name>.svg goes to hicolor/scalable/status.
    EXPECT_EQ(StatusIconPresenter::themeIconName(std::nullopt), QStringLiteral("app.tavrix.Tavrix-fanblades-symbolic"));
    EXPECT_EQ(StatusIconPresenter::themeIconName(ComfortLevel::warm),
        QStringLiteral("app.tavrix.Tavrix-thermometer-medium-symbolic"));
    EXPECT_EQ(
        StatusIconPresenter::themeIconName(ComfortLevel::hot), QStringLiteral("app.tavrix.Tavrix-flame-fill-symbolic"));
}

// The contrast ratio of two colours (1 to 21), as the web's accessibility
// guidelines define it.
double contrast(StatusIconPresenter::RGB a, StatusIconPresenter::RGB b)
{
    const auto luminance = [](StatusIconPresenter::RGB rgb) {
        const auto linear = [](unsigned channel) {
            const double c = channel / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(rgb >> 16 & 0xff) + 0.7152 * linear(rgb >> 8 & 0xff) + 0.0722 * linear(rgb & 0xff);
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(StatusIconPresenter, PixmapsReadOnTheTraysColourOrOnAnyPanel)
{
    // A tray that names its icons' colour gets them in that colour alone.
    EXPECT_EQ(StatusIconPresenter::symbolColors(0x2a2b2c), (StatusIconPresenter::SymbolColors{0x2a2b2c, std::nullopt}));
    EXPECT_EQ(StatusIconPresenter::symbolColors(0xff123456U).fill, 0x123456U) << "no alpha in the colour";

    // One that says nothing may be waybar's dark bar or a light panel: the
    // fill reads on the first, the ring on the second.
    const auto unknown = StatusIconPresenter::symbolColors(std::nullopt);
    ASSERT_TRUE(unknown.outline);
    for (StatusIconPresenter::RGB dark : {0x000000U, 0x1e1e2eU, 0x303030U})
        EXPECT_GE(contrast(unknown.fill, dark), 4.5) << std::hex << dark;
    for (StatusIconPresenter::RGB light : {0xffffffU, 0xf4f4f4U, 0xd0d0d0U})
        EXPECT_GE(contrast(*unknown.outline, light), 4.5) << std::hex << light;
}

} // namespace
} // namespace tavrix
