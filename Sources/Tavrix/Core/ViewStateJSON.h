#pragma once

#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/AutoSwitchDecision.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "SMCBridge/Policy/SystemContextSnapshot.h"
#include "SMCBridge/Telemetry/FanInfo.h"
#include "SMCBridge/Telemetry/HardwareCapability.h"
#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "SMCBridge/Telemetry/ThermalReading.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include <any>
#include <optional>
#include <span>
#include <vector>

namespace tavrix {

class TavrixViewModel;

/// The view model's values as JSON, for the interface and the headless
/// output: keys are the field names, enumerations their identifiers,
/// absent values null, numbers that are not finite null. The switching
/// configuration and the curve table take their stored forms.
struct ViewStateJSON {
    /// The identifier of an override state's case, as JSON and QML show it.
    static std::string_view overrideKindName(SMCOverrideState::Kind kind) noexcept;

    static QJsonValue number(double value);
    static QJsonValue text(std::string_view value);

    static QJsonValue from(const HardwareCapability& capability);
    static QJsonValue from(const ThermalReading& reading);
    static QJsonValue from(const FanInfo& fan);
    static QJsonValue from(const std::vector<FanInfo>& fans);
    static QJsonValue from(const SystemContextSnapshot& snapshot);
    static QJsonValue from(const AutoSwitchDecision& decision);
    static QJsonValue from(const ReadinessCheckResult& result);
    /// Null when the value cannot be written (a number JSON cannot carry).
    static QJsonValue from(const AutoSwitchConfig& config);
    static QJsonValue from(const FanCurveTable& table);

    template <class T>
    static QJsonValue from(const std::optional<T>& value)
    {
        return value ? from(*value) : QJsonValue(QJsonValue::Null);
    }

    /// One observable value of the view model: its name and how to read it;
    /// for a value whose JSON follows from its equality alone (no
    /// floating-point number, or the stored form, which the configuration and
    /// the curves are carried over by anyway: all but the reading and the
    /// fans), also how to tell that it is the value kept in `last` (else it
    /// keeps the value there), so that an unchanged one need not be written
    /// as JSON again.
    struct ObservableField {
        const char* name;
        QJsonValue (*read)(const TavrixViewModel&);
        bool (*sameAsLast)(const TavrixViewModel&, std::any& last) = nullptr;
    };
    static std::span<const ObservableField> observableFields() noexcept;

    /// Every observable value of the view model under its name: the
    /// headless application's state stream (written by `ViewStateLine`).
    static QJsonObject observableProperties(const TavrixViewModel& viewModel);
};

} // namespace tavrix
