#include "Tavrix/Core/ViewStateJSON.h"

#include "Tavrix/Core/TavrixViewModel.h"

#include "SMCBridge/Policy/JSONCodingError.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <any>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

namespace tavrix {

std::string_view ViewStateJSON::overrideKindName(SMCOverrideState::Kind kind) noexcept
{
    switch (kind) {
    case SMCOverrideState::Kind::macOSSafetyOverride:
        return "macOSSafetyOverride";
    case SMCOverrideState::Kind::none:
        return "none";
    case SMCOverrideState::Kind::siriOrDictationOverride:
        return "siriOrDictationOverride";
    case SMCOverrideState::Kind::staleConnection:
        return "staleConnection";
    }
    return {};
}

namespace {

// The library's stored JSON form, carried over into Qt's JSON.
QJsonValue fromStoredForm(const JSONResult<nlohmann::json>& encoded)
{
    if (!encoded)
        return QJsonValue::Null;
    const auto text = serializeJSON(encoded.value());
    if (!text)
        return QJsonValue::Null;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text.value()));
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(QJsonValue::Null);
}

// The stored form of `value`, carried over again only when it differs from
// the previous one this thread asked for: the headless state line asks for
// the configuration and the curves on every poll, and they change only when
// the user edits them.
template <class T>
QJsonValue storedFormOf(const T& value)
{
    thread_local std::optional<T> last;
    thread_local QJsonValue lastForm;
    if (!last || !(*last == value)) {
        lastForm = fromStoredForm(encodeJSON(value));
        last = value;
    }
    return lastForm;
}

// Whether the view model's value is the one kept in `last`; else keeps it.
template <auto getter>
bool sameAsLast(const TavrixViewModel& viewModel, std::any& last)
{
    const auto& value = (viewModel.*getter)();
    using Value = std::decay_t<decltype(value)>;
    if (const Value* kept = std::any_cast<Value>(&last); kept != nullptr && *kept == value)
        return true;
    last = value;
    return false;
}

} // namespace

QJsonValue ViewStateJSON::number(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonValue ViewStateJSON::text(std::string_view value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QJsonValue ViewStateJSON::from(const HardwareCapability& capability)
{
    QJsonArray keys;
    for (const SMCKey& key : capability.availableSensorKeys)
        keys.append(text(key.description()));
    return QJsonObject{{QStringLiteral("fanCount"), capability.fanCount},
        {QStringLiteral("surfaceMetricKind"), text(rawValue(capability.surfaceMetricKind))},
        {QStringLiteral("availableSensorKeys"), keys}};
}

QJsonValue ViewStateJSON::from(const ThermalReading& reading)
{
    QJsonObject overrideState{{QStringLiteral("kind"), text(overrideKindName(reading.overrideState.kind()))}};
    if (reading.overrideState.kind() == SMCOverrideState::Kind::macOSSafetyOverride) {
        overrideState.insert(QStringLiteral("fanIndex"), reading.overrideState.fanIndex());
        overrideState.insert(QStringLiteral("actualRPM"), number(reading.overrideState.actualRPM()));
        overrideState.insert(QStringLiteral("targetRPM"), number(reading.overrideState.targetRPM()));
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(reading.timestamp.time_since_epoch()).count();
    return QJsonObject{
        {QStringLiteral("socMaxCelsius"), number(reading.socMaxCelsius)},
        {QStringLiteral("socAverageCelsius"), number(reading.socAverageCelsius)},
        {QStringLiteral("surfaceCelsius"), number(reading.surfaceCelsius)},
        {QStringLiteral("surfaceMetricKind"), text(rawValue(reading.surfaceMetricKind))},
        {QStringLiteral("comfortLevel"), text(rawValue(reading.comfortLevel))},
        {QStringLiteral("overrideState"), overrideState},
        {QStringLiteral("timestamp"),
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), Qt::UTC).toString(Qt::ISODateWithMs)},
    };
}

QJsonValue ViewStateJSON::from(const FanInfo& fan)
{
    return QJsonObject{{QStringLiteral("index"), fan.index}, {QStringLiteral("currentRPM"), number(fan.currentRPM)},
        {QStringLiteral("minRPM"), number(fan.minRPM)}, {QStringLiteral("maxRPM"), number(fan.maxRPM)},
        {QStringLiteral("targetRPM"), fan.targetRPM ? number(*fan.targetRPM) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("isManualMode"), fan.isManualMode}};
}

QJsonValue ViewStateJSON::from(const std::vector<FanInfo>& fans)
{
    QJsonArray array;
    for (const FanInfo& fan : fans)
        array.append(from(fan));
    return array;
}

QJsonValue ViewStateJSON::from(const SystemContextSnapshot& snapshot)
{
    std::vector<std::string> running(snapshot.runningBundleIDs.begin(), snapshot.runningBundleIDs.end());
    std::sort(running.begin(), running.end());
    QJsonArray ids;
    for (const std::string& id : running)
        ids.append(text(id));
    return QJsonObject{{QStringLiteral("powerSource"), text(rawValue(snapshot.powerSource))},
        {QStringLiteral("lidState"), text(rawValue(snapshot.lidState))},
        {QStringLiteral("frontmostBundleID"),
            snapshot.frontmostBundleID ? text(*snapshot.frontmostBundleID) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("runningBundleIDs"), ids}};
}

QJsonValue ViewStateJSON::from(const AutoSwitchDecision& decision)
{
    return QJsonObject{{QStringLiteral("resolvedProfile"), text(rawValue(decision.resolvedProfile))},
        {QStringLiteral("reason"), text(decision.reason)},
        {QStringLiteral("matchedRuleName"),
            decision.matchedRuleName ? text(*decision.matchedRuleName) : QJsonValue(QJsonValue::Null)}};
}

QJsonValue ViewStateJSON::from(const ReadinessCheckResult& result)
{
    return QJsonObject{{QStringLiteral("passed"), result.passed}, {QStringLiteral("fanCount"), result.fanCount},
        {QStringLiteral("isFanless"), result.isFanless},
        {QStringLiteral("diagnosticUnlockVerified"), result.diagnosticUnlockVerified},
        {QStringLiteral("autoRestoreVerified"), result.autoRestoreVerified},
        {QStringLiteral("message"), text(result.message)}};
}

QJsonValue ViewStateJSON::from(const AutoSwitchConfig& config) { return storedFormOf(config); }

QJsonValue ViewStateJSON::from(const FanCurveTable& table) { return storedFormOf(table); }

std::span<const ViewStateJSON::ObservableField> ViewStateJSON::observableFields() noexcept
{
    static constexpr ObservableField fields[] = {
        {"selectedProfile", [](const TavrixViewModel& vm) { return text(rawValue(vm.selectedProfile())); },
            &sameAsLast<&TavrixViewModel::selectedProfile>},
        {"manualPin",
            [](const TavrixViewModel& vm) {
                return vm.manualPin() ? text(rawValue(*vm.manualPin())) : QJsonValue(QJsonValue::Null);
            },
            &sameAsLast<&TavrixViewModel::manualPin>},
        {"selectedSettingsTab", [](const TavrixViewModel& vm) { return text(name(vm.selectedSettingsTab())); },
            &sameAsLast<&TavrixViewModel::selectedSettingsTab>},
        {"fanSpeedDisplayUnit", [](const TavrixViewModel& vm) { return text(rawValue(vm.fanSpeedDisplayUnit())); },
            &sameAsLast<&TavrixViewModel::fanSpeedDisplayUnit>},
        {"autoSwitchConfig", [](const TavrixViewModel& vm) { return from(vm.autoSwitchConfig()); },
            &sameAsLast<&TavrixViewModel::autoSwitchConfig>},
        {"curveProfiles", [](const TavrixViewModel& vm) { return from(vm.curveProfiles()); },
            &sameAsLast<&TavrixViewModel::curveProfiles>},
        {"isUsingMockDriver", [](const TavrixViewModel& vm) { return QJsonValue(vm.isUsingMockDriver()); },
            &sameAsLast<&TavrixViewModel::isUsingMockDriver>},
        {"mockFaultPreset", [](const TavrixViewModel& vm) { return text(rawValue(vm.mockFaultPreset())); },
            &sameAsLast<&TavrixViewModel::mockFaultPreset>},
        {"capability", [](const TavrixViewModel& vm) { return from(vm.capability()); },
            &sameAsLast<&TavrixViewModel::capability>},
        {"reading", [](const TavrixViewModel& vm) { return from(vm.reading()); }},
        {"fans", [](const TavrixViewModel& vm) { return from(vm.fans()); }},
        {"contextSnapshot", [](const TavrixViewModel& vm) { return from(vm.contextSnapshot()); },
            &sameAsLast<&TavrixViewModel::contextSnapshot>},
        {"autoSwitchDecision", [](const TavrixViewModel& vm) { return from(vm.autoSwitchDecision()); },
            &sameAsLast<&TavrixViewModel::autoSwitchDecision>},
        {"readiness", [](const TavrixViewModel& vm) { return from(vm.readiness()); },
            &sameAsLast<&TavrixViewModel::readiness>},
        {"helperStatus", [](const TavrixViewModel& vm) { return text(rawValue(vm.helperStatus())); },
            &sameAsLast<&TavrixViewModel::helperStatus>},
        {"statusMessage",
            [](const TavrixViewModel& vm) {
                return vm.statusMessage() ? QJsonValue(*vm.statusMessage()) : QJsonValue(QJsonValue::Null);
            },
            &sameAsLast<&TavrixViewModel::statusMessage>},
        {"isHandingOffControl", [](const TavrixViewModel& vm) { return QJsonValue(vm.isHandingOffControl()); },
            &sameAsLast<&TavrixViewModel::isHandingOffControl>},
        {"activeCurveProfile", [](const TavrixViewModel& vm) { return storedFormOf(vm.activeCurveProfile()); },
            &sameAsLast<&TavrixViewModel::activeCurveProfile>},
    };
    return fields;
}

QJsonObject ViewStateJSON::observableProperties(const TavrixViewModel& viewModel)
{
    QJsonObject result;
    for (const ObservableField& field : observableFields())
        result.insert(QLatin1String(field.name), field.read(viewModel));
    return result;
}

} // namespace tavrix
