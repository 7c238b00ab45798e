#include "PopoverFixtures.h"

namespace tavrix {

namespace {

FanInfo fanAt(int index, double currentRPM)
{
    FanInfo fan;
    fan.index = index;
    fan.currentRPM = currentRPM;
    fan.minRPM = 1200;
    fan.maxRPM = 6000;
    return fan;
}

ThermalReading readingWith(double surfaceCelsius, SurfaceMetricKind kind = SurfaceMetricKind::palmRest,
    SMCOverrideState overrideState = SMCOverrideState::none())
{
    return ThermalReading(68.4, 54.7, surfaceCelsius, kind, overrideState, WallTime{});
}

/// A MacBook Pro on AC power: two fans, a palm rest, the helper running,
/// automatic switching on.
PopoverInputs normal()
{
    PopoverInputs in;
    in.capability = HardwareCapability(2, SurfaceMetricKind::palmRest, {});
    in.reading = readingWith(33.6);
    in.fans = {fanAt(0, 2317.4), fanAt(1, 2480)};
    in.selectedProfile = ThermalProfile::lapCool;
    in.isAutoSwitchEnabled = true;
    in.autoSwitchReason = QStringLiteral("On AC power");
    in.helperStatus = HelperRegistrationState::enabled;
    return in;
}

} // namespace

QStringList PopoverFixtures::names()
{
    return {QStringLiteral("normal"), QStringLiteral("rpm"), QStringLiteral("fanless"), QStringLiteral("helperSetup"),
        QStringLiteral("helperApproval"), QStringLiteral("override"), QStringLiteral("staleConnection"),
        QStringLiteral("handOff"), QStringLiteral("runtimeError"), QStringLiteral("mockStale"),
        QStringLiteral("noCapability"), QStringLiteral("socAverage")};
}

std::optional<PopoverInputs> PopoverFixtures::inputs(const QString& name)
{
    PopoverInputs in = normal();
    if (name == QStringLiteral("normal"))
        return in;
    if (name == QStringLiteral("rpm")) {
        in.fans = {fanAt(0, 2317.4), fanAt(1, 3890), fanAt(2, 2402.5)};
        in.fanSpeedDisplayUnit = FanSpeedDisplayUnit::rpm;
        in.reading = readingWith(38.2, SurfaceMetricKind::enclosure);
        return in;
    }
    if (name == QStringLiteral("fanless")) {
        in.capability = HardwareCapability(0, SurfaceMetricKind::palmRest, {});
        in.fans.clear();
        in.isUsingMockDriver = true;
        in.mockFaultPreset = MockFaultPreset::fanlessAir;
        in.helperStatus = HelperRegistrationState::notFound;
        return in;
    }
    if (name == QStringLiteral("helperSetup")) {
        in.helperStatus = HelperRegistrationState::notRegistered;
        in.isAutoSwitchEnabled = false;
        in.selectedProfile = ThermalProfile::auto_;
        return in;
    }
    if (name == QStringLiteral("helperApproval")) {
        in.helperStatus = HelperRegistrationState::requiresApproval;
        return in;
    }
    if (name == QStringLiteral("override")) {
        in.reading =
            readingWith(42.3, SurfaceMetricKind::palmRest, SMCOverrideState::macOSSafetyOverride(0, 5400, 2400));
        in.fans = {fanAt(0, 5400), fanAt(1, 5380)};
        return in;
    }
    if (name == QStringLiteral("staleConnection")) {
        in.isUsingMockDriver = true;
        in.mockFaultPreset = MockFaultPreset::postSleepStale;
        in.helperStatus = HelperRegistrationState::notFound; // the simulated driver needs no helper
        in.reading = readingWith(33.6, SurfaceMetricKind::palmRest, SMCOverrideState::staleConnection());
        return in;
    }
    if (name == QStringLiteral("handOff")) {
        in.manualPin = ThermalProfile::dockedQuiet;
        in.selectedProfile = ThermalProfile::dockedQuiet;
        in.isHandingOffControl = true;
        return in;
    }
    if (name == QStringLiteral("runtimeError")) {
        in.reading = readingWith(37.9);
        in.statusMessage = QStringLiteral("Fan 2 did not accept its target: the thermal daemon still holds the fans. "
                                          "Retrying in 2 seconds.");
        return in;
    }
    if (name == QStringLiteral("mockStale")) {
        in.isUsingMockDriver = true;
        in.mockFaultPreset = MockFaultPreset::postSleepStale;
        in.statusMessage = QStringLiteral("The SMC connection went stale after sleep.");
        return in;
    }
    if (name == QStringLiteral("noCapability")) {
        in.capability.reset();
        in.reading.reset();
        in.fans.clear();
        return in;
    }
    if (name == QStringLiteral("socAverage")) {
        in.capability = HardwareCapability(1, SurfaceMetricKind::socAverage, {});
        in.reading = readingWith(54.7, SurfaceMetricKind::socAverage);
        in.fans = {fanAt(0, 1800)};
        return in;
    }
    return std::nullopt;
}

} // namespace tavrix
