#include "Tavrix/Presentation/PopoverPresenter.h"

#include "Tavrix/Platform/QtText.h"
#include "Tavrix/Presentation/HardwareWording.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

const QString handOffSuffix = QStringLiteral(" \u00B7 Taking over from macOS\u2026");

} // namespace

bool PopoverPresenter::showsFanlessBanner(const PopoverInputs& in)
{
    return in.capability && in.capability->fanCount == 0;
}

bool PopoverPresenter::needsHelperSetup(const PopoverInputs& in)
{
    return !in.isUsingMockDriver && in.helperStatus != HelperRegistrationState::enabled;
}

bool PopoverPresenter::helperBannerOpensApproval(const PopoverInputs& in)
{
    return in.helperStatus == HelperRegistrationState::requiresApproval;
}

QString PopoverPresenter::helperBannerText(const PopoverInputs& in)
{
    return helperBannerOpensApproval(in) ? QStringLiteral("Approve helper in Login Items")
                                         : QStringLiteral("Enable helper for fan control");
}

QString PopoverPresenter::helperBannerButton(const PopoverInputs& in)
{
    return helperBannerOpensApproval(in) ? QStringLiteral("Open") : QStringLiteral("Enable");
}

ThermalProfile PopoverPresenter::highlightedPreset(const PopoverInputs& in)
{
    return in.manualPin.value_or(ThermalProfile::auto_);
}

QString PopoverPresenter::modeSubtitle(const PopoverInputs& in)
{
    const bool handingOff = in.isHandingOffControl && in.selectedProfile != ThermalProfile::auto_;
    if (handingOff && in.manualPin)
        return QStringLiteral("Manual") + HardwareWording::text(handOffSuffix, in.macHardware);
    if (handingOff)
        return qText(displayName(in.selectedProfile)) + HardwareWording::text(handOffSuffix, in.macHardware);
    if (in.manualPin)
        return QStringLiteral("Manual");
    if (in.isAutoSwitchEnabled)
        return qText(displayName(in.selectedProfile)) + QStringLiteral(" \u00B7 ") + in.autoSwitchReason;
    return HardwareWording::text(QStringLiteral("macOS automatic"), in.macHardware);
}

QString PopoverPresenter::celsiusWithoutDecimals(double celsius) { return QString::asprintf("%.0f\u00B0C", celsius); }

QString PopoverPresenter::celsiusWithOneDecimal(double celsius) { return QString::asprintf("%.1f\u00B0C", celsius); }

PopoverPresenter::Alignment PopoverPresenter::fanAlignment(int position, int fanCount)
{
    if (position == 0 || fanCount <= 1)
        return Alignment::leading;
    if (position == fanCount - 1)
        return Alignment::trailing;
    return Alignment::center;
}

QString PopoverPresenter::formattedFanSpeed(const FanInfo& fan, FanSpeedDisplayUnit unit, const QLocale& locale)
{
    if (unit == FanSpeedDisplayUnit::percent) {
        const double span = fan.maxRPM - fan.minRPM;
        double value = 0;
        if (span > 0 && std::isfinite(fan.currentRPM))
            value = (fan.currentRPM - fan.minRPM) / span * 100.0;
        // An infinite bound makes the share not-a-number, which no clamp
        // catches and no conversion to an integer survives.
        value = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
        return QString::number(static_cast<int>(std::round(value))) + QLatin1Char('%');
    }
    const double rounded = std::round(fan.currentRPM);
    // Beyond ±2^63 a conversion to an integer is undefined: such a speed is
    // no measurement anyway.
    constexpr double integerLimit = 9.2e18;
    if (!std::isfinite(rounded) || std::fabs(rounded) >= integerLimit)
        return QStringLiteral("\u2014 RPM");
    QString text = locale.toString(static_cast<qlonglong>(rounded));
    if (text.isEmpty())
        text = QString::number(static_cast<qlonglong>(rounded));
    return text + QStringLiteral(" RPM");
}

bool PopoverPresenter::showsSurfaceBlock(const PopoverInputs& in)
{
    return in.reading && in.reading->surfaceMetricKind != SurfaceMetricKind::socAverage;
}

QString PopoverPresenter::surfaceLabel(SurfaceMetricKind kind)
{
    return kind == SurfaceMetricKind::palmRest ? QStringLiteral("Palm Rest") : QStringLiteral("Enclosure");
}

PopoverPresenter::ComfortColor PopoverPresenter::comfortColor(ComfortLevel level)
{
    switch (level) {
    case ComfortLevel::cool:
        return ComfortColor::green;
    case ComfortLevel::warm:
        return ComfortColor::orange;
    case ComfortLevel::hot:
        return ComfortColor::red;
    }
    return ComfortColor::green;
}

std::optional<PopoverPresenter::OverrideInfo> PopoverPresenter::overrideInfo(const PopoverInputs& in)
{
    if (!in.reading)
        return std::nullopt;
    const SMCOverrideState& state = in.reading->overrideState;
    const auto badge = state.badgeLabel();
    if (!badge)
        return std::nullopt;
    OverrideInfo info{qText(*badge), {}, {}};
    switch (state.kind()) {
    case SMCOverrideState::Kind::macOSSafetyOverride:
        info.title = QStringLiteral("macOS Safety Override");
        info.explanation = QStringLiteral(
            "macOS temporarily raised your fan speed to keep your Mac within safe thermal limits. Tavrix steps back "
            "whenever Apple\u2019s thermal system takes over and resumes your preset once temperatures settle.");
        break;
    case SMCOverrideState::Kind::siriOrDictationOverride:
        info.title = QStringLiteral("Siri or Dictation Active");
        info.explanation =
            QStringLiteral("macOS briefly takes over fan control while Siri or Dictation is listening so "
                           "the microphone stays clear. Your preset resumes automatically once it finishes.");
        break;
    case SMCOverrideState::Kind::staleConnection:
        info.title = QStringLiteral("Reconnecting After Sleep");
        info.explanation = QStringLiteral("Tavrix is refreshing its connection to your Mac\u2019s fan controller after "
                                          "waking from sleep. Fan control resumes automatically in a moment.");
        break;
    case SMCOverrideState::Kind::none:
        return std::nullopt;
    }
    info.badge = HardwareWording::text(info.badge, in.macHardware);
    info.title = HardwareWording::text(info.title, in.macHardware);
    info.explanation = HardwareWording::text(info.explanation, in.macHardware);
    return info;
}

bool PopoverPresenter::showsRebindButton(const PopoverInputs& in)
{
    return in.isUsingMockDriver && in.mockFaultPreset == MockFaultPreset::postSleepStale;
}

} // namespace tavrix
