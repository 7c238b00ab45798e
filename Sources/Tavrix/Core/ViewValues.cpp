#include "Tavrix/Core/ViewValues.h"

#include "SMCBridge/Policy/SensorSource.h"
#include "SMCBridge/Policy/ThermalProfile.h"
#include "SMCBridge/Telemetry/SurfaceMetricKind.h"
#include "Tavrix/Core/ViewStateJSON.h"
#include "Tavrix/Platform/QtText.h"

namespace tavrix {

CapabilityValue CapabilityValue::from(const std::optional<HardwareCapability>& capability)
{
    if (!capability)
        return {};
    return {.isPresent = true,
        .fanCount = capability->fanCount,
        .isFanless = capability->isFanless(),
        .surfaceMetricKind = qText(rawValue(capability->surfaceMetricKind))};
}

ReadingValue ReadingValue::from(const std::optional<ThermalReading>& reading)
{
    if (!reading)
        return {};
    return {.isPresent = true,
        .socMaxCelsius = reading->socMaxCelsius,
        .socAverageCelsius = reading->socAverageCelsius,
        .surfaceCelsius = reading->surfaceCelsius,
        .surfaceMetricKind = qText(rawValue(reading->surfaceMetricKind)),
        .comfortLevel = qText(rawValue(reading->comfortLevel)),
        .overrideState = qText(ViewStateJSON::overrideKindName(reading->overrideState.kind()))};
}

DecisionValue DecisionValue::from(const AutoSwitchDecision& decision)
{
    return {.resolvedProfile = qText(rawValue(decision.resolvedProfile)),
        .reason = QString::fromStdString(decision.reason),
        .matchedRuleName = decision.matchedRuleName ? QString::fromStdString(*decision.matchedRuleName) : QString()};
}

ReadinessValue ReadinessValue::from(const std::optional<ReadinessCheckResult>& result)
{
    if (!result)
        return {};
    return {.isPresent = true,
        .passed = result->passed,
        .fanCount = result->fanCount,
        .isFanless = result->isFanless,
        .diagnosticUnlockVerified = result->diagnosticUnlockVerified,
        .autoRestoreVerified = result->autoRestoreVerified,
        .message = QString::fromStdString(result->message)};
}

AutoSwitchConfigValue AutoSwitchConfigValue::from(const AutoSwitchConfig& config)
{
    return {.isEnabled = config.isEnabled,
        .batteryProfile = qText(rawValue(config.batteryProfile)),
        .acPowerProfile = qText(rawValue(config.acPowerProfile)),
        .clamshellProfile = qText(rawValue(config.clamshellProfile)),
        .useClamshellRule = config.useClamshellRule};
}

CurveValue CurveValue::from(const FanCurveProfile& curve)
{
    CurveValue value{.profile = qText(rawValue(curve.profile())),
        .sensorSource = qText(rawValue(curve.sensorSource)),
        .softAcousticCeilingPercent = curve.softAcousticCeilingPercent,
        .points = {}};
    value.points.reserve(static_cast<qsizetype>(curve.points.size()));
    for (const CurvePoint& point : curve.points)
        value.points.append(QPointF(point.temperatureCelsius, point.fanSpeedPercent));
    return value;
}

} // namespace tavrix
