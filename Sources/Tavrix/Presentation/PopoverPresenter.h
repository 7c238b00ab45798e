#pragma once

#include "SMCBridge/Policy/ThermalProfile.h"
#include "SMCBridge/Telemetry/FanInfo.h"
#include "SMCBridge/Telemetry/HardwareCapability.h"
#include "SMCBridge/Telemetry/SMCOverrideState.h"
#include "SMCBridge/Telemetry/SurfaceMetricKind.h"
#include "SMCBridge/Telemetry/ThermalReading.h"
#include "Tavrix/Core/FanSpeedDisplayUnit.h"
#include "Tavrix/Core/MockFaultPreset.h"
#include "Tavrix/Helper/HelperRegistrationState.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace tavrix {

/// Everything the popover shows, taken from the view model.
struct PopoverInputs {
    bool isUsingMockDriver = false;
    MockFaultPreset mockFaultPreset = MockFaultPreset::normal;
    std::optional<HardwareCapability> capability;
    std::optional<ThermalReading> reading;
    std::vector<FanInfo> fans;
    FanSpeedDisplayUnit fanSpeedDisplayUnit = FanSpeedDisplayUnit::percent;
    ThermalProfile selectedProfile = ThermalProfile::auto_;
    std::optional<ThermalProfile> manualPin;
    bool isAutoSwitchEnabled = false;
    QString autoSwitchReason;
    bool isHandingOffControl = false;
    HelperRegistrationState helperStatus = HelperRegistrationState::notRegistered;
    std::optional<QString> statusMessage;
    /// Whether the fans are a Mac's: the texts that name a Mac or macOS say
    /// "computer" and "the firmware" otherwise (`HardwareWording`).
    bool macHardware = true;
};

/// The popover's presentation rules: which blocks show, their texts and
/// their alignment. Pure functions of `PopoverInputs`, so each rule is
/// tested without a window.
struct PopoverPresenter {
    enum class Alignment {
        leading,
        center,
        trailing
    };
    /// The colour a comfort level paints the surface value in.
    enum class ComfortColor {
        green,
        orange,
        red
    };

    struct OverrideInfo {
        QString badge;
        QString title;
        QString explanation;
    };

    /// Header, fanless banner, divider and footer only.
    static bool showsFanlessBanner(const PopoverInputs& in);
    /// Mode section and telemetry card: everything but the fanless banner.
    static bool showsNormalBlock(const PopoverInputs& in) { return !showsFanlessBanner(in); }
    static bool needsHelperSetup(const PopoverInputs& in);
    /// The helper banner: part of the normal block, while the helper is needed.
    static bool showsHelperBanner(const PopoverInputs& in) { return showsNormalBlock(in) && needsHelperSetup(in); }
    static QString helperBannerText(const PopoverInputs& in);
    static QString helperBannerButton(const PopoverInputs& in);
    static bool helperBannerOpensApproval(const PopoverInputs& in);

    /// The segment that looks selected: the pin, or Auto without one.
    static ThermalProfile highlightedPreset(const PopoverInputs& in);
    static QString modeSubtitle(const PopoverInputs& in);

    static bool showsTemperatureRow(const PopoverInputs& in) { return in.reading.has_value(); }
    static QString celsiusWithoutDecimals(double celsius);
    static QString celsiusWithOneDecimal(double celsius);

    static Alignment fanAlignment(int position, int fanCount);
    /// Percent of the fan's span, or RPM with the locale's grouping; halves
    /// round away from zero. A speed that is not finite or does not fit an
    /// integer shows as "—" with the unit.
    static QString formattedFanSpeed(const FanInfo& fan, FanSpeedDisplayUnit unit, const QLocale& locale = QLocale());

    static bool showsSurfaceBlock(const PopoverInputs& in);
    static QString surfaceLabel(SurfaceMetricKind kind);
    static ComfortColor comfortColor(ComfortLevel level);

    /// The badge and its bubble; absent while nothing overrides the fans.
    static std::optional<OverrideInfo> overrideInfo(const PopoverInputs& in);

    /// The runtime error row: part of the normal block, while there is a message.
    static bool showsRuntimeError(const PopoverInputs& in)
    {
        return showsNormalBlock(in) && in.statusMessage.has_value();
    }
    static bool showsRebindButton(const PopoverInputs& in);
};

} // namespace tavrix
