// The popover's presentation rules over view-model states: which blocks
// show, their texts byte for byte, and the formatting of every figure.
#include "Tavrix/Core/FanLabel.h"
#include "Tavrix/Presentation/PopoverPresenter.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrix {
namespace {

using Alignment = PopoverPresenter::Alignment;

ThermalReading readingWith(SurfaceMetricKind kind = SurfaceMetricKind::palmRest,
    SMCOverrideState overrideState = SMCOverrideState::none(), double surfaceCelsius = 30)
{
    return ThermalReading(71.6, 54.4, surfaceCelsius, kind, overrideState, WallTime{});
}

HardwareCapability capabilityWith(int fanCount)
{
    return HardwareCapability(fanCount, SurfaceMetricKind::palmRest, {});
}

FanInfo fanAt(int index, double currentRPM, double minRPM = 1200, double maxRPM = 6000)
{
    FanInfo fan;
    fan.index = index;
    fan.currentRPM = currentRPM;
    fan.minRPM = minRPM;
    fan.maxRPM = maxRPM;
    return fan;
}

/// A machine with two fans, a reading and a registered helper.
PopoverInputs typical()
{
    PopoverInputs in;
    in.capability = capabilityWith(2);
    in.reading = readingWith();
    in.fans = {fanAt(0, 2317), fanAt(1, 2400)};
    in.helperStatus = HelperRegistrationState::enabled;
    return in;
}

TEST(PopoverPresenterBlocks, FanlessOnlyWhenACapabilityReportsNoFans)
{
    PopoverInputs in = typical();
    in.capability.reset();
    EXPECT_FALSE(PopoverPresenter::showsFanlessBanner(in)) << "before the first poll the normal block shows";
    EXPECT_TRUE(PopoverPresenter::showsNormalBlock(in));

    in.capability = capabilityWith(3);
    EXPECT_FALSE(PopoverPresenter::showsFanlessBanner(in));

    // A reading, a message and a missing helper change nothing: fanless
    // means header, banner, divider and footer only.
    in.capability = capabilityWith(0);
    in.helperStatus = HelperRegistrationState::notRegistered;
    in.statusMessage = QStringLiteral("SMC read failed");
    EXPECT_TRUE(PopoverPresenter::showsFanlessBanner(in));
    EXPECT_FALSE(PopoverPresenter::showsNormalBlock(in));
    EXPECT_FALSE(PopoverPresenter::showsHelperBanner(in));
    EXPECT_FALSE(PopoverPresenter::showsRuntimeError(in));

    in.capability = capabilityWith(-2); // taken as 0
    EXPECT_TRUE(PopoverPresenter::showsFanlessBanner(in));
}

TEST(PopoverPresenterBlocks, HelperBannerForEachHelperState)
{
    struct Case {
        HelperRegistrationState state;
        bool shown;
        const char* text;
        const char* button;
        bool opensApproval;
    };
    const Case cases[] = {
        {HelperRegistrationState::requiresApproval, true, "Approve helper in Login Items", "Open", true},
        {HelperRegistrationState::notRegistered, true, "Enable helper for fan control", "Enable", false},
        {HelperRegistrationState::notFound, true, "Enable helper for fan control", "Enable", false},
        {HelperRegistrationState::unknown, true, "Enable helper for fan control", "Enable", false},
        {HelperRegistrationState::enabled, false, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)));
        PopoverInputs in = typical();
        in.helperStatus = c.state;
        EXPECT_EQ(PopoverPresenter::needsHelperSetup(in), c.shown);
        EXPECT_EQ(PopoverPresenter::showsHelperBanner(in), c.shown);
        if (!c.shown)
            continue;
        EXPECT_EQ(PopoverPresenter::helperBannerText(in), QString::fromUtf8(c.text));
        EXPECT_EQ(PopoverPresenter::helperBannerButton(in), QString::fromUtf8(c.button));
        EXPECT_EQ(PopoverPresenter::helperBannerOpensApproval(in), c.opensApproval);

        // The simulated driver needs no helper, whatever its state.
        in.isUsingMockDriver = true;
        EXPECT_FALSE(PopoverPresenter::needsHelperSetup(in));
        EXPECT_FALSE(PopoverPresenter::showsHelperBanner(in));
    }
}

TEST(PopoverPresenterBlocks, RuntimeErrorRowAndRebindButton)
{
    PopoverInputs in = typical();
    EXPECT_FALSE(PopoverPresenter::showsRuntimeError(in));
    in.statusMessage = QString();
    EXPECT_TRUE(PopoverPresenter::showsRuntimeError(in)) << "an empty message is still a message";

    for (const MockFaultPreset preset :
        {MockFaultPreset::normal, MockFaultPreset::macOSOverride, MockFaultPreset::siriHijack,
            MockFaultPreset::postSleepStale, MockFaultPreset::ftstRejected, MockFaultPreset::fanlessAir}) {
        in.mockFaultPreset = preset;
        in.isUsingMockDriver = true;
        EXPECT_EQ(PopoverPresenter::showsRebindButton(in), preset == MockFaultPreset::postSleepStale);
        in.isUsingMockDriver = false;
        EXPECT_FALSE(PopoverPresenter::showsRebindButton(in)) << "only the simulated driver rebinds";
    }
}

TEST(PopoverPresenterMode, HighlightedSegmentIsThePinOrAuto)
{
    PopoverInputs in = typical();
    in.selectedProfile = ThermalProfile::lapCool;
    in.isAutoSwitchEnabled = true;
    EXPECT_EQ(PopoverPresenter::highlightedPreset(in), ThermalProfile::auto_) << "an automatic choice is not a pin";
    for (const ThermalProfile pin : allThermalProfiles) {
        in.manualPin = pin;
        EXPECT_EQ(PopoverPresenter::highlightedPreset(in), pin);
    }
}

TEST(PopoverPresenterMode, SubtitleTakesTheFirstRuleThatApplies)
{
    struct Case {
        const char* name;
        bool handingOff;
        ThermalProfile selected;
        std::optional<ThermalProfile> pin;
        bool autoSwitch;
        const char* expected;
    };
    const Case cases[] = {
        {"hand-off with a pin", true, ThermalProfile::dockedQuiet, ThermalProfile::dockedQuiet, true,
            "Manual \u00B7 Taking over from macOS\u2026"},
        {"hand-off without a pin", true, ThermalProfile::buildAI, std::nullopt, true,
            "Performance \u00B7 Taking over from macOS\u2026"},
        {"hand-off without a pin or switching", true, ThermalProfile::lapCool, std::nullopt, false,
            "Standard \u00B7 Taking over from macOS\u2026"},
        {"pin", false, ThermalProfile::custom, ThermalProfile::custom, true, "Manual"},
        {"auto switching", false, ThermalProfile::lapCool, std::nullopt, true, "Standard \u00B7 On battery"},
        {"nothing", false, ThermalProfile::auto_, std::nullopt, false, "macOS automatic"},
        {"nothing, another preset left selected", false, ThermalProfile::buildAI, std::nullopt, false,
            "macOS automatic"},
        // Handing off to Auto is no hand-off: rules 3 to 5 decide.
        {"hand-off to auto with a pin", true, ThermalProfile::auto_, ThermalProfile::auto_, true, "Manual"},
        {"hand-off to auto with switching", true, ThermalProfile::auto_, std::nullopt, true, "Auto \u00B7 On battery"},
        {"hand-off to auto alone", true, ThermalProfile::auto_, std::nullopt, false, "macOS automatic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PopoverInputs in = typical();
        in.isHandingOffControl = c.handingOff;
        in.selectedProfile = c.selected;
        in.manualPin = c.pin;
        in.isAutoSwitchEnabled = c.autoSwitch;
        in.autoSwitchReason = QStringLiteral("On battery");
        EXPECT_EQ(PopoverPresenter::modeSubtitle(in), QString::fromUtf8(c.expected));
    }
}

TEST(PopoverPresenterMode, SubtitleKeepsAnEmptyReason)
{
    PopoverInputs in = typical();
    in.selectedProfile = ThermalProfile::dockedQuiet;
    in.isAutoSwitchEnabled = true;
    in.autoSwitchReason.clear();
    EXPECT_EQ(PopoverPresenter::modeSubtitle(in), QString::fromUtf8("Quiet \u00B7 "));
}

TEST(PopoverPresenterTelemetry, TemperaturesCarryNoDecimalsTheSurfaceOne)
{
    EXPECT_EQ(PopoverPresenter::celsiusWithoutDecimals(71.6), QString::fromUtf8("72\u00B0C"));
    EXPECT_EQ(PopoverPresenter::celsiusWithoutDecimals(54.4), QString::fromUtf8("54\u00B0C"));
    EXPECT_EQ(PopoverPresenter::celsiusWithOneDecimal(36.26), QString::fromUtf8("36.3\u00B0C"));
    EXPECT_EQ(PopoverPresenter::celsiusWithOneDecimal(36.24), QString::fromUtf8("36.2\u00B0C"));
    EXPECT_EQ(PopoverPresenter::celsiusWithOneDecimal(41.0), QString::fromUtf8("41.0\u00B0C"));

    PopoverInputs in = typical();
    EXPECT_TRUE(PopoverPresenter::showsTemperatureRow(in));
    in.reading.reset();
    EXPECT_FALSE(PopoverPresenter::showsTemperatureRow(in));
}

TEST(PopoverPresenterTelemetry, FanLabelsAndAlignment)
{
    struct Case {
        int count;
        std::vector<const char*> labels;
        std::vector<Alignment> alignments;
    };
    const Case cases[] = {
        {1, {"Fan"}, {Alignment::leading}},
        {2, {"Fan 1", "Fan 2"}, {Alignment::leading, Alignment::trailing}},
        {3, {"Fan 1", "Fan 2", "Fan 3"}, {Alignment::leading, Alignment::center, Alignment::trailing}},
        {4, {"Fan 1", "Fan 2", "Fan 3", "Fan 4"},
            {Alignment::leading, Alignment::center, Alignment::center, Alignment::trailing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        for (int position = 0; position < c.count; ++position) {
            const auto at = static_cast<std::size_t>(position);
            EXPECT_EQ(fanLabel(position, c.count), QString::fromUtf8(c.labels[at]));
            EXPECT_EQ(PopoverPresenter::fanAlignment(position, c.count), c.alignments[at]);
        }
    }
}

TEST(PopoverPresenterTelemetry, PercentOfTheFansSpan)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double current, min, max;
        const char* expected;
    };
    const Case cases[] = {
        {3000, 1000, 5000, "50%"},
        {800, 1000, 5000, "0%"},    // below the minimum
        {5200, 1000, 5000, "100%"}, // above the maximum
        {1020, 1000, 5000, "1%"},   // 0.5 rounds away from zero
        {1019.6, 1000, 5000, "0%"}, // 0.49
        {4980, 1000, 5000, "100%"}, // 99.5
        {3000, 3000, 3000, "0%"},   // no span
        {3000, 5000, 1000, "0%"},   // an inverted span
        {nan, 1000, 5000, "0%"},
        {inf, 1000, 5000, "0%"},
        {-inf, 1000, 5000, "0%"},
        {3000, -inf, 5000, "0%"}, // an infinite span
        {3000, 1000, inf, "0%"},
        {3000, nan, 5000, "0%"},
        {1e300, -1e300, 1e300, "100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " in " << c.min << "…" << c.max);
        const FanInfo fan = fanAt(0, c.current, c.min, c.max);
        EXPECT_EQ(
            PopoverPresenter::formattedFanSpeed(fan, FanSpeedDisplayUnit::percent), QString::fromUtf8(c.expected));
    }
}

TEST(PopoverPresenterTelemetry, RpmWithTheLocalesGrouping)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale c = QLocale::c();
    struct Case {
        double rpm;
        const QLocale& locale;
        const char* expected;
    };
    const Case cases[] = {
        {2317.4, english, "2,317 RPM"},
        {2317.5, english, "2,318 RPM"},
        {-2317.5, english, "-2,318 RPM"}, // halves away from zero
        {999.5, english, "1,000 RPM"},
        {0.4, english, "0 RPM"},
        {-0.4, english, "0 RPM"}, // no minus zero
        {1234567, english, "1,234,567 RPM"},
        {2317.4, german, "2.317 RPM"},
        {2317.4, c, "2317 RPM"},
        {std::numeric_limits<double>::quiet_NaN(), english, "\u2014 RPM"},
        {inf, english, "\u2014 RPM"},
        {-inf, english, "\u2014 RPM"},
        {1e19, english, "\u2014 RPM"}, // beyond any integer
        {-1e300, english, "\u2014 RPM"},
        {9.0e18, english, "9,000,000,000,000,000,000 RPM"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rpm << " in " << k.locale.name().toStdString());
        const FanInfo fan = fanAt(0, k.rpm);
        EXPECT_EQ(PopoverPresenter::formattedFanSpeed(fan, FanSpeedDisplayUnit::rpm, k.locale),
            QString::fromUtf8(k.expected));
    }
}

TEST(PopoverPresenterTelemetry, SurfaceBlockAndComfortColour)
{
    PopoverInputs in = typical();
    in.reading = readingWith(SurfaceMetricKind::palmRest);
    EXPECT_TRUE(PopoverPresenter::showsSurfaceBlock(in));
    EXPECT_EQ(PopoverPresenter::surfaceLabel(SurfaceMetricKind::palmRest), QStringLiteral("Palm Rest"));
    in.reading = readingWith(SurfaceMetricKind::enclosure);
    EXPECT_TRUE(PopoverPresenter::showsSurfaceBlock(in));
    EXPECT_EQ(PopoverPresenter::surfaceLabel(SurfaceMetricKind::enclosure), QStringLiteral("Enclosure"));
    in.reading = readingWith(SurfaceMetricKind::socAverage);
    EXPECT_FALSE(PopoverPresenter::showsSurfaceBlock(in)) << "the SoC average is shown above already";
    in.reading.reset();
    EXPECT_FALSE(PopoverPresenter::showsSurfaceBlock(in));

    using Color = PopoverPresenter::ComfortColor;
    EXPECT_EQ(PopoverPresenter::comfortColor(ComfortLevel::cool), Color::green);
    EXPECT_EQ(PopoverPresenter::comfortColor(ComfortLevel::warm), Color::orange);
    EXPECT_EQ(PopoverPresenter::comfortColor(ComfortLevel::hot), Color::red);
    // The reading's level follows its surface: 40.9 °C is warm, 41 hot.
    EXPECT_EQ(PopoverPresenter::comfortColor(
                  readingWith(SurfaceMetricKind::palmRest, SMCOverrideState::none(), 40.9).comfortLevel),
        Color::orange);
    EXPECT_EQ(PopoverPresenter::comfortColor(
                  readingWith(SurfaceMetricKind::palmRest, SMCOverrideState::none(), 41.0).comfortLevel),
        Color::red);
}

TEST(PopoverPresenterOverride, BadgeAndBubbleForEachState)
{
    struct Case {
        SMCOverrideState state;
        const char* badge;
        const char* title;
        const char* explanation;
    };
    const Case cases[] = {
        {SMCOverrideState::macOSSafetyOverride(1, 5800, 2400), "macOS Safety Override", "macOS Safety Override",
            "macOS temporarily raised your fan speed to keep your Mac within safe thermal limits. Tavrix steps back "
            "whenever Apple\u2019s thermal system takes over and resumes your preset once temperatures settle."},
        {SMCOverrideState::siriOrDictationOverride(), "Siri / Dictation Active", "Siri or Dictation Active",
            "macOS briefly takes over fan control while Siri or Dictation is listening so the microphone stays clear. "
            "Your preset resumes automatically once it finishes."},
        {SMCOverrideState::staleConnection(), "Helper Reconnecting\u2026", "Reconnecting After Sleep",
            "Tavrix is refreshing its connection to your Mac\u2019s fan controller after waking from sleep. Fan "
            "control "
            "resumes automatically in a moment."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badge);
        PopoverInputs in = typical();
        in.reading = readingWith(SurfaceMetricKind::palmRest, c.state);
        const auto info = PopoverPresenter::overrideInfo(in);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->badge, QString::fromUtf8(c.badge));
        EXPECT_EQ(info->title, QString::fromUtf8(c.title));
        EXPECT_EQ(info->explanation, QString::fromUtf8(c.explanation));
    }

    PopoverInputs in = typical();
    in.reading = readingWith(SurfaceMetricKind::palmRest, SMCOverrideState::none());
    EXPECT_FALSE(PopoverPresenter::overrideInfo(in).has_value());
    in.reading.reset();
    EXPECT_FALSE(PopoverPresenter::overrideInfo(in).has_value()) << "no reading, no badge";
}

} // namespace
} // namespace tavrix
