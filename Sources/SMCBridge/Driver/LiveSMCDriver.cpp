#include "SMCBridge/Driver/LiveSMCDriver.h"

#include "SMCBridge/Driver/ReadinessSelfTest.h"
#include "SMCBridge/Keys/SMCCodec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace tavrix {

namespace {

// At most this many key indexes are asked for during discovery.
constexpr std::uint32_t keyEnumerationLimit = 2048;
// Probed one by one when the key list cannot be enumerated.
const SMCKey fallbackThermalKeys[] = {SMCKey::palmRestPrimary, SMCKey::palmRestSecondary, SMCKey::enclosureBattery,
    SMCKey::socEfficiencyCore, SMCKey::socPerformanceCore, SMCKey::cpuProximity, SMCKey::gpuProximity};
const SMCKey primarySurfaceKeys[] = {SMCKey::palmRestPrimary, SMCKey::palmRestSecondary, SMCKey::enclosureBattery};
constexpr std::size_t maxExtraSurfaceKeys = 4;
constexpr std::size_t maxSocKeys = 16;
// Sensor values outside these open intervals are not believed.
constexpr double socMinCelsius = 5;
constexpr double socMaxCelsius = 130;
constexpr double surfaceMinCelsius = 5;
constexpr double surfaceMaxCelsius = 110;
// A manual fan running more than this above its target is under firmware override.
constexpr double overrideMarginRPM = 150;
constexpr int diagnosticUnlockAttempts = 3;
constexpr auto diagnosticUnlockPause = std::chrono::milliseconds(50);
constexpr auto selfTestWritePause = std::chrono::milliseconds(250);

const std::string readOnlySelfTestMessage = "Live readiness self-test must run through TavrixHelper.";

bool startsWith(SMCKey key, std::string_view prefix) { return key.description().substr(0, prefix.size()) == prefix; }

bool isSocKey(SMCKey key)
{
    return startsWith(key, "Tp") || key == SMCKey::cpuProximity || key == SMCKey::gpuProximity;
}

bool isThermalKey(SMCKey key)
{
    return startsWith(key, "Ts") || startsWith(key, "Tp") || key == SMCKey::enclosureBattery
        || key == SMCKey::cpuProximity || key == SMCKey::gpuProximity;
}

bool byText(SMCKey a, SMCKey b) { return a.description() < b.description(); }

bool isStale(const SMCError& error) { return error.kind() == SMCError::Kind::staleConnection; }

bool isKeyNotFound(const SMCError& error)
{
    return error.kind() == SMCError::Kind::readFailed && error.code() == SMCResultCode::keyNotFound;
}

// A refused mode or target write with the access-denied code means the
// thermal daemon has not yet released the fans.
SMCError mapControlWriteFailure(SMCError error)
{
    if (error.kind() == SMCError::Kind::writeFailed && error.code() == SMCError::accessDeniedResultCode)
        return SMCError::thermalControlUnlockPending();
    return error;
}

bool hasValidBounds(const FanInfo& fan)
{
    return std::isfinite(fan.minRPM) && std::isfinite(fan.maxRPM) && fan.minRPM > 0 && fan.minRPM < fan.maxRPM;
}

} // namespace

LiveSMCDriver::LiveSMCDriver(const SMCUserClientSettings& settings, bool allowPrivilegedWrites)
    : m_userClient(settings.makeUserClient())
    , m_allowPrivilegedWrites(allowPrivilegedWrites)
{
    MutexLock lock(m_lock);
    // Without a service now, every operation tries again.
    (void)openServiceLocked();
}

LiveSMCDriver::~LiveSMCDriver()
{
    MutexLock lock(m_lock);
    closeConnectionLocked();
}

// --- connection and key I/O -----------------------------------------------

SMCResult<void> LiveSMCDriver::openServiceLocked()
{
    if (!m_userClient)
        return SMCError::serviceUnavailable();
    auto handle = m_userClient->openService(SMCUserClient::smcServiceClass);
    if (!handle || *handle == 0)
        return SMCError::serviceUnavailable();
    m_connection = *handle;
    return {};
}

SMCResult<void> LiveSMCDriver::ensureConnectionLocked()
{
    if (m_connection != 0)
        return {};
    return openServiceLocked();
}

void LiveSMCDriver::closeConnectionLocked()
{
    if (m_connection != 0 && m_userClient)
        m_userClient->closeService(m_connection);
    m_connection = 0;
}

SMCResult<SMCKeyData_t> LiveSMCDriver::callSMCLocked(const SMCKeyData_t& request)
{
    const SMCKeyData_t::Bytes input = request.bytes();
    SMCKeyData_t::Bytes output{};
    const SMCIOReturn status
        = m_userClient->callStructMethod(m_connection, SMCUserClient::smcStructSelector, input, output);
    if (status == SMCIOReturn::notOpen)
        return SMCError::staleConnection();

    const SMCKeyData_t reply = SMCKeyData_t::fromBytes(output);
    std::int32_t code = 0;
    if (!status.isSuccess())
        code = status.value;
    else if (reply.result != 0)
        code = reply.result;
    if (code != 0) {
        std::string key(SMCKey::fromRawValue(request.key).description());
        if (request.command == static_cast<std::uint8_t>(SMCCommand::writeValue))
            return SMCError::writeFailed(std::move(key), code);
        return SMCError::readFailed(std::move(key), code);
    }
    return reply;
}

SMCResult<LiveSMCDriver::KeyInfoCacheEntry> LiveSMCDriver::readKeyInfoLocked(SMCKey key)
{
    if (auto cached = m_keyInfoCache.find(key); cached != m_keyInfoCache.end())
        return cached->second;
    SMCKeyData_t request;
    request.key = key.rawValue();
    request.command = static_cast<std::uint8_t>(SMCCommand::keyInformation);
    auto reply = callSMCLocked(request);
    if (!reply)
        return std::move(reply).error();
    const KeyInfoCacheEntry entry{reply->dataSize, smcDataTypeFromRawValueFourCC(reply->dataType)};
    m_keyInfoCache.emplace(key, entry);
    return entry;
}

SMCResult<std::vector<std::uint8_t>> LiveSMCDriver::readRawBytesLocked(SMCKey key)
{
    auto info = readKeyInfoLocked(key);
    if (!info)
        return std::move(info).error();
    SMCKeyData_t request;
    request.key = key.rawValue();
    request.dataSize = info->dataSize;
    request.command = static_cast<std::uint8_t>(SMCCommand::readValue);
    auto reply = callSMCLocked(request);
    if (!reply)
        return std::move(reply).error();
    const std::size_t count = std::min<std::size_t>(info->dataSize, SMCKeyData_t::payloadCapacity);
    return std::vector<std::uint8_t>(reply->payload.begin(), reply->payload.begin() + static_cast<std::ptrdiff_t>(count));
}

SMCResult<std::optional<double>> LiveSMCDriver::readSensorCelsiusLocked(SMCKey key, double aboveCelsius, double belowCelsius)
{
    // A sensor that fails or reads outside its window is passed over; only a
    // stale handle ends the reading.
    auto value = readFloatLocked(key);
    if (!value)
        return isStale(value.error()) ? SMCResult<std::optional<double>>(std::move(value).error()) : std::optional<double>();
    const double celsius = static_cast<double>(*value);
    if (std::isfinite(celsius) && celsius > aboveCelsius && celsius < belowCelsius)
        return std::optional<double>(celsius);
    return std::optional<double>();
}

SMCResult<float> LiveSMCDriver::readFloatLocked(SMCKey key)
{
    auto info = readKeyInfoLocked(key);
    if (!info)
        return std::move(info).error();
    auto bytes = readRawBytesLocked(key);
    if (!bytes)
        return std::move(bytes).error();
    return SMCCodec::decodeFloat(*bytes, info->dataType);
}

SMCResult<void> LiveSMCDriver::writeFloatValueLocked(float value, SMCKey key)
{
    auto info = readKeyInfoLocked(key);
    if (!info)
        return std::move(info).error();
    auto encoded = SMCCodec::encodeFloat(value, info->dataType);
    if (!encoded)
        return std::move(encoded).error();
    SMCKeyData_t request;
    request.key = key.rawValue();
    // The SMC checks the size against the key's own, whatever the encoding gave.
    request.dataSize = info->dataSize;
    request.command = static_cast<std::uint8_t>(SMCCommand::writeValue);
    std::copy_n(encoded->begin(), std::min(encoded->size(), SMCKeyData_t::payloadCapacity), request.payload.begin());
    auto reply = callSMCLocked(request);
    if (!reply)
        return std::move(reply).error();
    return {};
}

SMCResult<int> LiveSMCDriver::readFanCountLocked()
{
    auto value = readFloatLocked(SMCKey::fanCount);
    if (!value)
        return std::move(value).error();
    if (!std::isfinite(*value))
        return 0;
    const double rounded = std::round(static_cast<double>(*value));
    if (rounded < 0)
        return 0;
    // Far beyond any machine; kept in range so the conversion is defined.
    return static_cast<int>(std::min(rounded, static_cast<double>(std::numeric_limits<int>::max())));
}

// --- discovery ------------------------------------------------------------

SMCResult<HardwareCapability> LiveSMCDriver::ensureCapabilityLocked()
{
    if (m_cachedCapability)
        return *m_cachedCapability;

    auto fanCount = readFanCountLocked();
    if (!fanCount)
        return std::move(fanCount).error();

    std::unordered_set<SMCKey> found;
    std::optional<std::uint32_t> keyCount;
    if (auto bytes = readRawBytesLocked(SMCKey::keyCount)) {
        if (auto decoded = SMCCodec::decodeUInt32(*bytes); decoded && *decoded != 0)
            keyCount = *decoded;
    }
    if (keyCount) {
        const std::uint32_t limit = std::min(*keyCount, keyEnumerationLimit);
        for (std::uint32_t index = 0; index < limit; ++index) {
            SMCKeyData_t request;
            request.index = index;
            request.command = static_cast<std::uint8_t>(SMCCommand::keyAtIndex);
            auto reply = callSMCLocked(request);
            if (!reply)
                continue; // an index that fails is skipped, a stale handle included
            const SMCKey key = SMCKey::fromRawValue(reply->key);
            if (isThermalKey(key))
                found.insert(key);
        }
    } else {
        for (const SMCKey& key : fallbackThermalKeys)
            if (readKeyInfoLocked(key))
                found.insert(key);
    }

    std::vector<SMCKey> sorted(found.begin(), found.end());
    std::sort(sorted.begin(), sorted.end(), byText);

    std::vector<SMCKey> surfaceKeys;
    for (const SMCKey& key : primarySurfaceKeys)
        if (found.count(key) != 0)
            surfaceKeys.push_back(key);
    std::size_t extra = 0;
    for (const SMCKey& key : sorted) {
        if (extra == maxExtraSurfaceKeys)
            break;
        if (startsWith(key, "Ts") && std::find(std::begin(primarySurfaceKeys), std::end(primarySurfaceKeys), key)
                == std::end(primarySurfaceKeys)) {
            surfaceKeys.push_back(key);
            ++extra;
        }
    }

    std::vector<SMCKey> socKeys;
    for (const SMCKey& key : sorted) {
        if (socKeys.size() == maxSocKeys)
            break;
        if (isSocKey(key))
            socKeys.push_back(key);
    }

    HardwareCapability capability(*fanCount, HardwareCapability::selectSurfaceMetricKind(found), sorted);
    m_cachedCapability = capability;
    m_cachedSocKeys = std::move(socKeys);
    m_cachedSurfaceKeys = std::move(surfaceKeys);
    return capability;
}

SMCResult<HardwareCapability> LiveSMCDriver::hardwareCapability()
{
    MutexLock lock(m_lock);
    if (auto opened = ensureConnectionLocked(); !opened)
        return opened.error();
    return ensureCapabilityLocked();
}

// --- fans and temperatures ------------------------------------------------

SMCResult<std::vector<FanInfo>> LiveSMCDriver::readFansLocked(int fanCount)
{
    std::vector<FanInfo> fans;
    for (int i = 0; i < fanCount; ++i) {
        auto current = readFloatLocked(SMCKey::fanActualRPM(i));
        if (!current)
            return std::move(current).error();
        auto minimum = readFloatLocked(SMCKey::fanMinRPM(i));
        if (!minimum)
            return std::move(minimum).error();
        auto maximum = readFloatLocked(SMCKey::fanMaxRPM(i));
        if (!maximum)
            return std::move(maximum).error();

        FanInfo fan{i, static_cast<double>(*current), static_cast<double>(*minimum), static_cast<double>(*maximum),
            std::nullopt, false};
        if (!std::isfinite(fan.currentRPM) || !hasValidBounds(fan))
            return SMCError::invalidArguments("Invalid RPM telemetry read for fan " + std::to_string(i) + ".");

        auto target = readFloatLocked(SMCKey::fanTargetRPM(i));
        if (!target && isStale(target.error()))
            return std::move(target).error();
        if (target && std::isfinite(*target))
            fan.targetRPM = static_cast<double>(*target);

        auto mode = readFloatLocked(SMCKey::fanMode(i));
        if (!mode && isStale(mode.error()))
            return std::move(mode).error();
        fan.isManualMode = mode && FanInfo::isManualModeFromSMC(*mode);
        fans.push_back(fan);
    }
    return fans;
}

SMCResult<std::vector<FanInfo>> LiveSMCDriver::readFans()
{
    MutexLock lock(m_lock);
    if (auto opened = ensureConnectionLocked(); !opened)
        return opened.error();
    auto capability = ensureCapabilityLocked();
    if (!capability)
        return std::move(capability).error();
    return readFansLocked(capability->fanCount);
}

SMCResult<ThermalReading> LiveSMCDriver::readThermalReading()
{
    MutexLock lock(m_lock);
    if (auto opened = ensureConnectionLocked(); !opened)
        return opened.error();
    auto capability = ensureCapabilityLocked();
    if (!capability)
        return std::move(capability).error();
    std::vector<FanInfo> fans;
    if (capability->fanCount != 0) {
        auto read = readFansLocked(capability->fanCount);
        if (!read)
            return std::move(read).error();
        fans = std::move(read).value();
    }

    std::vector<double> socValues;
    for (const SMCKey& key : m_cachedSocKeys) {
        auto celsius = readSensorCelsiusLocked(key, socMinCelsius, socMaxCelsius);
        if (!celsius)
            return std::move(celsius).error();
        if (*celsius)
            socValues.push_back(**celsius);
    }

    std::optional<double> surface;
    for (const SMCKey& key : m_cachedSurfaceKeys) {
        auto celsius = readSensorCelsiusLocked(key, surfaceMinCelsius, surfaceMaxCelsius);
        if (!celsius)
            return std::move(celsius).error();
        if (*celsius) {
            surface = *celsius;
            break;
        }
    }

    double socMax = 0;
    double socAverage = 0;
    double surfaceCelsius = 0;
    if (!socValues.empty()) {
        socMax = *std::max_element(socValues.begin(), socValues.end());
        double sum = 0;
        for (double v : socValues)
            sum += v;
        socAverage = sum / static_cast<double>(socValues.size());
        surfaceCelsius = surface.value_or(socAverage);
    } else if (surface) {
        socMax = socAverage = surfaceCelsius = *surface;
    } else {
        return SMCError::noValidThermalSensors();
    }

    SMCOverrideState override = SMCOverrideState::none();
    for (const FanInfo& fan : fans) {
        if (fan.isManualMode && fan.targetRPM && fan.currentRPM > *fan.targetRPM + overrideMarginRPM) {
            override = SMCOverrideState::macOSSafetyOverride(fan.index, fan.currentRPM, *fan.targetRPM);
            break;
        }
    }
    return ThermalReading(socMax, socAverage, surfaceCelsius, capability->surfaceMetricKind, override,
        std::chrono::system_clock::now());
}

// --- manual control -------------------------------------------------------

SMCResult<void> LiveSMCDriver::unlockDiagnosticModeLocked()
{
    // An SMC without the diagnostic lock (an Intel Mac's, reached through the
    // kernel's applesmc driver) hands a fan over by its forced-mode bit
    // alone: there is nothing to unlock.
    if (auto info = readKeyInfoLocked(SMCKey::fanDiagnosticLock); !info && isKeyNotFound(info.error()))
        return {};
    if (auto current = readFloatLocked(SMCKey::fanDiagnosticLock);
        current && std::isfinite(*current) && std::round(*current) == 1.0f)
        return {};

    SMCResult<void> last;
    for (int attempt = 0; attempt < diagnosticUnlockAttempts; ++attempt) {
        last = writeFloatValueLocked(1.0f, SMCKey::fanDiagnosticLock);
        if (last)
            return {};
        if (attempt + 1 < diagnosticUnlockAttempts)
            std::this_thread::sleep_for(diagnosticUnlockPause);
    }
    return last;
}

SMCResult<HardwareCapability> LiveSMCDriver::ensureFanCapabilityLocked()
{
    if (auto opened = ensureConnectionLocked(); !opened)
        return opened.error();
    auto capability = ensureCapabilityLocked();
    if (capability && capability->fanCount == 0)
        return SMCError::fanlessHardwareUnsupported();
    return capability;
}

SMCResult<void> LiveSMCDriver::unlockManualControl()
{
    if (!m_allowPrivilegedWrites)
        return SMCError::writeRestrictedToHelper();
    MutexLock lock(m_lock);
    if (auto capability = ensureFanCapabilityLocked(); !capability)
        return std::move(capability).error();
    return unlockDiagnosticModeLocked();
}

SMCResult<double> LiveSMCDriver::writeFanTargetLocked(int fanIndex, double rpm, std::optional<double> acousticCeiling)
{
    auto minimum = readFloatLocked(SMCKey::fanMinRPM(fanIndex));
    if (!minimum)
        return std::move(minimum).error();
    auto maximum = readFloatLocked(SMCKey::fanMaxRPM(fanIndex));
    if (!maximum)
        return std::move(maximum).error();
    FanInfo fan{fanIndex, 0, static_cast<double>(*minimum), static_cast<double>(*maximum), std::nullopt, false};
    if (!hasValidBounds(fan))
        return SMCError::invalidArguments("Hardware RPM bounds invalid for fan " + std::to_string(fanIndex) + ".");
    const double target = fan.clampedTargetRPM(rpm, acousticCeiling);

    if (auto unlocked = unlockDiagnosticModeLocked(); !unlocked)
        return unlocked.error();

    const SMCKey modeKey = SMCKey::fanMode(fanIndex);
    auto mode = readFloatLocked(modeKey);
    const bool manual = mode && FanInfo::isManualModeFromSMC(*mode);
    if (!manual) {
        if (auto written = writeFloatValueLocked(1.0f, modeKey); !written)
            return mapControlWriteFailure(written.error());
    }

    // The forced-mode bitmask: bit i for fan i, bit 7 for fans 7 and above.
    // Unreadable counts as 0; a failed write is left to the mode key.
    unsigned mask = 0;
    if (auto current = readFloatLocked(SMCKey::fanModeBitmask); current && std::isfinite(*current))
        mask = static_cast<unsigned>(std::clamp(*current, 0.0f, 255.0f));
    mask |= 1u << std::min(fanIndex, 7);
    (void)writeFloatValueLocked(static_cast<float>(mask & 0xFFu), SMCKey::fanModeBitmask);

    if (auto written = writeFloatValueLocked(static_cast<float>(target), SMCKey::fanTargetRPM(fanIndex)); !written)
        return mapControlWriteFailure(written.error());
    return target;
}

SMCResult<double> LiveSMCDriver::setFanTargetRPM(int fanIndex, double rpm, std::optional<double> acousticCeiling)
{
    if (!m_allowPrivilegedWrites)
        return SMCError::writeRestrictedToHelper();
    if (!std::isfinite(rpm) || rpm < 0)
        return SMCError::invalidArguments("Target RPM must be finite and non-negative.");
    if (acousticCeiling && (!std::isfinite(*acousticCeiling) || *acousticCeiling < 0))
        return SMCError::invalidArguments("Acoustic ceiling must be finite and non-negative.");

    MutexLock lock(m_lock);
    auto capability = ensureFanCapabilityLocked();
    if (!capability)
        return std::move(capability).error();
    if (fanIndex < 0 || fanIndex >= capability->fanCount)
        return SMCError::invalidFanIndex(fanIndex);
    return writeFanTargetLocked(fanIndex, rpm, acousticCeiling);
}

void LiveSMCDriver::restoreAutomaticControlLocked()
{
    if (m_connection == 0)
        return;
    const int fanCount = m_cachedCapability ? m_cachedCapability->fanCount : readFanCountLocked().valueOr(2);
    // The firmware takes over once mode, bitmask and unlock are cleared, in
    // this order; a failed write must not keep the others from happening.
    for (int i = 0; i < fanCount; ++i)
        (void)writeFloatValueLocked(0.0f, SMCKey::fanMode(i));
    (void)writeFloatValueLocked(0.0f, SMCKey::fanModeBitmask);
    (void)writeFloatValueLocked(0.0f, SMCKey::fanDiagnosticLock);
}

SMCResult<void> LiveSMCDriver::restoreAutomaticControl()
{
    if (!m_allowPrivilegedWrites)
        return SMCError::writeRestrictedToHelper();
    MutexLock lock(m_lock);
    restoreAutomaticControlLocked();
    return {};
}

SMCResult<void> LiveSMCDriver::rebindConnection()
{
    MutexLock lock(m_lock);
    m_keyInfoCache.clear();
    m_cachedCapability.reset();
    m_cachedSocKeys.clear();
    m_cachedSurfaceKeys.clear();
    closeConnectionLocked();
    return openServiceLocked();
}

// --- readiness self-test --------------------------------------------------

void LiveSMCDriver::restoreForSelfTest()
{
    MutexLock lock(m_lock);
    restoreAutomaticControlLocked();
}

ReadinessCheckResult LiveSMCDriver::selfTestFailure(const SMCError& error)
{
    restoreForSelfTest();
    return ReadinessCheckResult::failed(error);
}

ReadinessCheckResult LiveSMCDriver::runReadinessSelfTest()
{
    if (!m_allowPrivilegedWrites)
        return {.message = readOnlySelfTestMessage};

    // The fans go back to the firmware whenever the test ends, and once more
    // after the restore has been verified.
    const ReadinessSelfTest selfTest{
        .readCapability = [this] { return hardwareCapability(); },
        .readFans = [this] { return readFans(); },
        .unlock = [this] { return unlockManualControl(); },
        .writeFirstFan = [this](double rpm) -> SMCResult<double> {
            MutexLock lock(m_lock);
            if (auto current = ensureFanCapabilityLocked(); !current)
                return std::move(current).error();
            return writeFanTargetLocked(0, rpm, std::nullopt);
        },
        .waitBeforeRetry = [] { std::this_thread::sleep_for(selfTestWritePause); },
        .restoreAndVerify = [this]() -> SMCResult<bool> {
            restoreForSelfTest();
            auto afterRestore = readFans();
            if (!afterRestore)
                return std::move(afterRestore).error();
            const bool verified = std::none_of(
                afterRestore->begin(), afterRestore->end(), [](const FanInfo& fan) { return fan.isManualMode; });
            restoreForSelfTest();
            return verified;
        },
        .beforeEarlyEnd = [this] { restoreForSelfTest(); },
        .failure = [this](const SMCError& error) { return selfTestFailure(error); },
    };
    return selfTest.run();
}

} // namespace tavrix
