// The texts that name a Mac or macOS, as they read on other hardware: the
// table over every such text the interface shows, and the presenters that
// use it.
#include "SMCBridge/Common/SMCError.h"
#include "Tavrix/Core/ControlLoop.h"
#include "Tavrix/Presentation/HardwareWording.h"
#include "Tavrix/Presentation/PopoverPresenter.h"
#include "Tavrix/Presentation/SystemTabPresenter.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

QString utf8(const std::string& text) { return QString::fromStdString(text); }

TEST(HardwareWording, EveryTextThatNamesAMacReadsRightElsewhere)
{
    struct Case {
        QString mac;
        const char* other;
    };
    const Case cases[] = {
        {utf8(SMCError::fanlessHardwareUnsupported().description()),
            "Fanless computer detected \u2014 fan control is unsupported."},
        {utf8(SMCError::diagnosticUnlockRejected().description()), "The firmware rejected the fan unlock."},
        {utf8(SMCError::thermalControlUnlockPending().description()),
            "Waiting for the firmware to hand off fan control."},
        {utf8(SMCError::noValidThermalSensors().description()), "No valid CPU temperature sensors could be read."},
        {QStringLiteral("Automatic (macOS default)"), "Automatic (firmware default)"},
        {QStringLiteral("Briefly verifies fan control works on this Mac, then immediately returns fans to automatic."),
            "Briefly verifies fan control works on this computer, then immediately returns fans to automatic."},
        {QStringLiteral("Lets Tavrix adjust fan speeds safely. Fans automatically return to macOS control if you quit "
                        "or put your Mac to sleep."),
            "Lets Tavrix adjust fan speeds safely. Fans automatically return to the firmware\u2019s control if you "
            "quit or put your computer to sleep."},
        {QStringLiteral("The orange line caps how loud your fans get on this preset. macOS can still spin faster if "
                        "your Mac needs extra cooling."),
            "The orange line caps how loud your fans get on this preset. The firmware can still spin faster if your "
            "computer needs extra cooling."},
        {QString::fromUtf8(ControlLoop::handOffGiveUpMessage),
            "The firmware is still holding fan control. Try switching to Auto and back, or run Hardware Check in "
            "Settings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac.toStdString());
        EXPECT_EQ(HardwareWording::text(c.mac, true), c.mac);
        const QString other = HardwareWording::text(c.mac, false);
        EXPECT_EQ(other, QString::fromUtf8(c.other));
        EXPECT_FALSE(other.contains(QStringLiteral("Mac"))) << other.toStdString();
    }
    // Texts of other hardware pass unchanged.
    const QString thinkpad = QStringLiteral("thinkpad_acpi was loaded without fan_control=1");
    EXPECT_EQ(HardwareWording::text(thinkpad, false), thinkpad);
}

TEST(HardwareWording, ThePresentersWordTheirTextsForTheHardware)
{
    PopoverInputs in;
    in.reading = ThermalReading(70, 60, 40, SurfaceMetricKind::socAverage,
        SMCOverrideState::macOSSafetyOverride(0, 4000, 2000), std::chrono::system_clock::now());
    in.capability = HardwareCapability(1, SurfaceMetricKind::socAverage, {});
    for (bool mac : {true, false}) {
        SCOPED_TRACE(mac);
        in.macHardware = mac;
        const auto info = PopoverPresenter::overrideInfo(in);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->title.contains(QStringLiteral("macOS")), mac);
        EXPECT_EQ(info->explanation.contains(QStringLiteral("Mac")), mac);
        EXPECT_EQ(PopoverPresenter::modeSubtitle(in).contains(QStringLiteral("macOS")), mac);
        EXPECT_EQ(SystemTabPresenter::hardwareCaption(std::nullopt, mac).contains(QStringLiteral("Mac")), mac);
    }
    EXPECT_EQ(SystemTabPresenter::hardwareNotesText({}), QString());
    EXPECT_EQ(SystemTabPresenter::hardwareNotesText(
                  {"thinkpad_acpi was loaded without fan_control=1", SMCError::fanNotCalibrated().description(), "b"}),
        QStringLiteral("thinkpad_acpi was loaded without fan_control=1\nb"));
}

} // namespace
} // namespace tavrix
