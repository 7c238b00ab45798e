// The tray icon's symbol follows the latest reading's comfort level.
#include "Tavrix/Presentation/StatusIconPresenter.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tavrix
