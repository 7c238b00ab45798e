#pragma once

#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/AutoSwitchDecision.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "SMCBridge/Telemetry/HardwareCapability.h"
#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "SMCBridge/Telemetry/ThermalReading.h"

#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QString>

#include <optional>

namespace tavrix {

// The view model's records as the interface binds to them: plain values
// with one property per field, enumerations as their identifiers, and
// `isPresent` false for a record not known yet.

struct CapabilityValue {
    Q_GADGET
    Q_PROPERTY(bool isPresent MEMBER isPresent)
    Q_PROPERTY(int fanCount MEMBER fanCount)
    Q_PROPERTY(bool isFanless MEMBER isFanless)
    Q_PROPERTY(QString surfaceMetricKind MEMBER surfaceMetricKind)
public:
    bool isPresent = false;
    int fanCount = 0;
    bool isFanless = false;
    QString surfaceMetricKind;

    static CapabilityValue from(const std::optional<HardwareCapability>& capability);
    friend bool operator==(const CapabilityValue&, const CapabilityValue&) = default;
};

struct ReadingValue {
    Q_GADGET
    Q_PROPERTY(bool isPresent MEMBER isPresent)
    Q_PROPERTY(double socMaxCelsius MEMBER socMaxCelsius)
    Q_PROPERTY(double socAverageCelsius MEMBER socAverageCelsius)
    Q_PROPERTY(double surfaceCelsius MEMBER surfaceCelsius)
    Q_PROPERTY(QString surfaceMetricKind MEMBER surfaceMetricKind)
    Q_PROPERTY(QString comfortLevel MEMBER comfortLevel)
    Q_PROPERTY(QString overrideState MEMBER overrideState)
public:
    bool isPresent = false;
    double socMaxCelsius = 0;
    double socAverageCelsius = 0;
    double surfaceCelsius = 0;
    QString surfaceMetricKind;
    QString comfortLevel;
    QString overrideState;

    static ReadingValue from(const std::optional<ThermalReading>& reading);
    friend bool operator==(const ReadingValue&, const ReadingValue&) = default;
};

struct DecisionValue {
    Q_GADGET
    Q_PROPERTY(QString resolvedProfile MEMBER resolvedProfile)
    Q_PROPERTY(QString reason MEMBER reason)
    Q_PROPERTY(QString matchedRuleName MEMBER matchedRuleName)
public:
    QString resolvedProfile;
    QString reason;
    QString matchedRuleName; ///< empty when no rule matched

    static DecisionValue from(const AutoSwitchDecision& decision);
    friend bool operator==(const DecisionValue&, const DecisionValue&) = default;
};

struct ReadinessValue {
    Q_GADGET
    Q_PROPERTY(bool isPresent MEMBER isPresent)
    Q_PROPERTY(bool passed MEMBER passed)
    Q_PROPERTY(int fanCount MEMBER fanCount)
    Q_PROPERTY(bool isFanless MEMBER isFanless)
    Q_PROPERTY(bool diagnosticUnlockVerified MEMBER diagnosticUnlockVerified)
    Q_PROPERTY(bool autoRestoreVerified MEMBER autoRestoreVerified)
    Q_PROPERTY(QString message MEMBER message)
public:
    bool isPresent = false;
    bool passed = false;
    int fanCount = 0;
    bool isFanless = false;
    bool diagnosticUnlockVerified = false;
    bool autoRestoreVerified = false;
    QString message;

    static ReadinessValue from(const std::optional<ReadinessCheckResult>& result);
    friend bool operator==(const ReadinessValue&, const ReadinessValue&) = default;
};

/// The switching configuration's scalar settings; its rules are a list
/// model of their own.
struct AutoSwitchConfigValue {
    Q_GADGET
    Q_PROPERTY(bool isEnabled MEMBER isEnabled)
    Q_PROPERTY(QString batteryProfile MEMBER batteryProfile)
    Q_PROPERTY(QString acPowerProfile MEMBER acPowerProfile)
    Q_PROPERTY(QString clamshellProfile MEMBER clamshellProfile)
    Q_PROPERTY(bool useClamshellRule MEMBER useClamshellRule)
public:
    bool isEnabled = false;
    QString batteryProfile;
    QString acPowerProfile;
    QString clamshellProfile;
    bool useClamshellRule = false;

    static AutoSwitchConfigValue from(const AutoSwitchConfig& config);
    friend bool operator==(const AutoSwitchConfigValue&, const AutoSwitchConfigValue&) = default;
};

/// A curve as the editor draws it: points in stored order as
/// (temperature °C, speed %).
struct CurveValue {
    Q_GADGET
    Q_PROPERTY(QString profile MEMBER profile)
    Q_PROPERTY(QString sensorSource MEMBER sensorSource)
    Q_PROPERTY(double softAcousticCeilingPercent MEMBER softAcousticCeilingPercent)
    Q_PROPERTY(QList<QPointF> points MEMBER points)
public:
    QString profile;
    QString sensorSource;
    double softAcousticCeilingPercent = 0;
    QList<QPointF> points;

    static CurveValue from(const FanCurveProfile& curve);
    friend bool operator==(const CurveValue&, const CurveValue&) = default;
};

} // namespace tavrix
