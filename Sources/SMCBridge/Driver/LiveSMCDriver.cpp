// One file for the whole live driver, long as it is: its connection, key
// I/O (one record or a batch), discovery, sensors, fans and control all run
// under the one driver lock, and the `…Locked` routines lean on each other
// and on the helpers below; split apart, each half would need the other's
// internals.
#include "SMCBridge/Driver/LiveSMCDriver.h"

#include "SMCBridge/Driver/ReadinessSelfTest.h"
#include "SMCBridge/Keys/SMCCodec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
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
    // A hwmon fan without its calibration, or a ThinkPad's driver that
    // forbids fan control.
    if (error.kind() == SMCError::Kind::writeFailed && error.code() == SMCResultCode::fanNotCalibrated)
        return SMCError::fanNotCalibrated();
    if (error.kind() == SMCError::Kind::writeFailed && error.code() == SMCResultCode::fanControlDisabled)
        return SMCError::fanControlDisabled();
    if (error.kind() == SMCError::Kind::writeFailed && error.code() == SMCResultCode::fanFilesReadOnly)
        return SMCError::fanFilesReadOnly();
    return error;
}

SMCResult<SMCKeyData_t> replyResult(const SMCKeyData_t& request, SMCIOReturn status, const SMCKeyData_t& reply);

// The keys a fan reading reads, per fan, in this order.
constexpr std::size_t keysPerFan = 5;
void appendFanKeys(std::vector<SMCKey>& keys, int fanCount)
{
    for (int i = 0; i < fanCount; ++i) {
        keys.push_back(SMCKey::fanActualRPM(i));
        keys.push_back(SMCKey::fanMinRPM(i));
        keys.push_back(SMCKey::fanMaxRPM(i));
        keys.push_back(SMCKey::fanTargetRPM(i));
        keys.push_back(SMCKey::fanMode(i));
    }
}

bool hasValidBounds(const FanInfo& fan);

// The fans from the values of `appendFanKeys`, with the errors a reading
// one key after the other would stop at.
SMCResult<std::vector<FanInfo>> fansFromValues(int fanCount, std::span<SMCResult<float>> values)
{
    std::vector<FanInfo> fans;
    for (int i = 0; i < fanCount; ++i) {
        const std::span<SMCResult<float>> fan = values.subspan(static_cast<std::size_t>(i) * keysPerFan, keysPerFan);
        for (std::size_t k = 0; k < 3; ++k)
            if (!fan[k])
                return std::move(fan[k]).error();
        FanInfo info{i, static_cast<double>(*fan[0]), static_cast<double>(*fan[1]), static_cast<double>(*fan[2]),
            std::nullopt, false};
        if (!std::isfinite(info.currentRPM) || !hasValidBounds(info))
            return SMCError::invalidArguments("Invalid RPM telemetry read for fan " + std::to_string(i) + ".");

        SMCResult<float>& target = fan[3];
        if (!target && isStale(target.error()))
            return std::move(target).error();
        if (target && std::isfinite(*target))
            info.targetRPM = static_cast<double>(*target);

        SMCResult<float>& mode = fan[4];
        if (!mode && isStale(mode.error()))
            return std::move(mode).error();
        info.isManualMode = mode && FanInfo::isManualModeFromSMC(*mode);
        fans.push_back(info);
    }
    return fans;
}

// A sensor that fails or reads outside its window is passed over; only a
// stale handle ends the reading.
SMCResult<std::optional<double>> sensorCelsius(SMCResult<float> value, double aboveCelsius, double belowCelsius)
{
    if (!value)
        return isStale(value.error()) ? SMCResult<std::optional<double>>(std::move(value).error())
                                      : std::optional<double>();
    const double celsius = static_cast<double>(*value);
    if (std::isfinite(celsius) && celsius > aboveCelsius && celsius < belowCelsius)
        return std::optional<double>(celsius);
    return std::optional<double>();
}

// A count beyond the fans that have keys of their own is no reading: a
// broken or hostile SMC would otherwise have every poll ask for keys
// without end.
SMCResult<int> fanCountFrom(SMCResult<float> value)
{
    if (!value)
        return std::move(value).error();
    if (!std::isfinite(*value))
        return 0;
    const double rounded = std::round(static_cast<double>(*value));
    if (rounded < 0)
        return 0;
    if (rounded > SMCKey::maximumFanCount) {
        char count[64]; // the largest float has 39 digits
        std::snprintf(count, sizeof count, "%.0f", rounded);
        return SMCError::invalidArguments(std::string("Invalid fan count read: ") + count + " (at most "
            + std::to_string(SMCKey::maximumFanCount) + " fans are supported).");
    }
    return static_cast<int>(rounded);
}

bool isFanCountRefused(const SMCError& error) { return error.kind() == SMCError::Kind::invalidArguments; }

// A key asked for that the controller does not have, whether its
// information or its write said so.
bool isMissingKey(const SMCError& error)
{
    return (error.kind() == SMCError::Kind::readFailed || error.kind() == SMCError::Kind::writeFailed)
        && error.code() == SMCResultCode::keyNotFound;
}

// The failed writes of a restore, each naming its key.
std::string restoreFailureText(const std::vector<SMCError>& failures)
{
    std::string text;
    for (const SMCError& failure : failures) {
        if (!text.empty())
            text += ' ';
        const SMCError mapped = mapControlWriteFailure(failure);
        // A write refused for a reason of its own says why, after its key.
        if (mapped.kind() != failure.kind())
            text += "'" + failure.key() + "': ";
        text += mapped.description();
    }
    return text;
}

bool hasValidBounds(const FanInfo& fan)
{
    return std::isfinite(fan.minRPM) && std::isfinite(fan.maxRPM) && fan.minRPM > 0 && fan.minRPM < fan.maxRPM;
}

} // namespace

LiveSMCDriver::LiveSMCDriver(const SMCUserClientSettings& settings, bool allowPrivilegedWrites)
    : m_userClient(settings.makeUserClient())
    , m_allowPrivilegedWrites(allowPrivilegedWrites)
    , m_unavailableReason(settings.unavailableReason())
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
        return SMCError::serviceUnavailable(m_unavailableReason);
    auto handle = m_userClient->openService(SMCUserClient::smcServiceClass);
    if (!handle || *handle == 0) {
        // The backend's own account of what it found, else the settings'.
        std::string reason = m_userClient->unavailableReason();
        return SMCError::serviceUnavailable(reason.empty() ? m_unavailableReason : std::move(reason));
    }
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
    const SMCIOReturn status =
        m_userClient->callStructMethod(m_connection, SMCUserClient::smcStructSelector, input, output);
    return replyResult(request, status, SMCKeyData_t::fromBytes(output));
}

std::vector<SMCResult<SMCKeyData_t>> LiveSMCDriver::callSMCBatchLocked(std::span<const SMCKeyData_t> requests)
{
    std::vector<SMCResult<SMCKeyData_t>> results;
    results.reserve(requests.size());
    if (requests.empty())
        return results;
    const std::size_t limit = std::max<std::size_t>(1, m_userClient->maxBatchRecords(m_connection));
    for (std::size_t start = 0; start < requests.size(); start += limit) {
        const auto chunk = requests.subspan(start, std::min(limit, requests.size() - start));
        const std::vector<SMCRecordReply> replies =
            m_userClient->callStructMethodBatch(m_connection, SMCUserClient::smcStructSelector, chunk);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // A client that answered fewer records than asked lost the rest.
            if (i < replies.size())
                results.push_back(replyResult(chunk[i], replies[i].status, replies[i].reply));
            else
                results.push_back(SMCError::staleConnection());
        }
    }
    return results;
}

namespace {
SMCResult<SMCKeyData_t> replyResult(const SMCKeyData_t& request, SMCIOReturn status, const SMCKeyData_t& reply)
{
    if (status == SMCIOReturn::notOpen)
        return SMCError::staleConnection();
    if (status == SMCIOReturn::noDevice)
        return SMCError::deviceGone();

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
} // namespace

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

std::vector<SMCResult<LiveSMCDriver::KeyInfoCacheEntry>> LiveSMCDriver::readKeyInfosLocked(std::span<const SMCKey> keys)
{
    std::vector<SMCKeyData_t> requests;
    // Each key asked for once, its reply found by its place in the batch.
    std::unordered_map<SMCKey, std::size_t> asked;
    for (const SMCKey& key : keys) {
        if (m_keyInfoCache.count(key) != 0 || !asked.emplace(key, requests.size()).second)
            continue;
        SMCKeyData_t request;
        request.key = key.rawValue();
        request.command = static_cast<std::uint8_t>(SMCCommand::keyInformation);
        requests.push_back(request);
    }
    std::vector<SMCResult<SMCKeyData_t>> replies = callSMCBatchLocked(requests);
    std::vector<SMCResult<KeyInfoCacheEntry>> results;
    results.reserve(keys.size());
    for (const SMCKey& key : keys) {
        if (auto cached = m_keyInfoCache.find(key); cached != m_keyInfoCache.end()) {
            results.emplace_back(cached->second);
            continue;
        }
        const auto& reply = replies[asked.at(key)];
        if (!reply) {
            results.emplace_back(reply.error());
            continue;
        }
        const KeyInfoCacheEntry entry{reply->dataSize, smcDataTypeFromRawValueFourCC(reply->dataType)};
        m_keyInfoCache.emplace(key, entry);
        results.emplace_back(entry);
    }
    return results;
}

std::vector<SMCResult<std::vector<std::uint8_t>>> LiveSMCDriver::readRawBytesBatchLocked(std::span<const SMCKey> keys)
{
    return writeThenReadLocked({}, keys).read;
}

std::vector<SMCResult<float>> LiveSMCDriver::decodeFloatsLocked(
    std::span<const SMCKey> keys, std::vector<SMCResult<std::vector<std::uint8_t>>> raw)
{
    std::vector<SMCResult<float>> results;
    results.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!raw[i])
            results.emplace_back(raw[i].error());
        else
            results.push_back(SMCCodec::decodeFloat(*raw[i], m_keyInfoCache.at(keys[i]).dataType));
    }
    return results;
}

std::vector<SMCResult<float>> LiveSMCDriver::readFloatsLocked(std::span<const SMCKey> keys)
{
    return decodeFloatsLocked(keys, readRawBytesBatchLocked(keys));
}

std::vector<SMCResult<void>> LiveSMCDriver::writeFloatValuesLocked(std::span<const std::pair<SMCKey, float>> writes)
{
    return writeThenReadLocked(writes, {}).written;
}

LiveSMCDriver::WritesAndReads LiveSMCDriver::writeThenReadLocked(
    std::span<const std::pair<SMCKey, float>> writes, std::span<const SMCKey> reads)
{
    std::vector<SMCKey> keys;
    keys.reserve(writes.size() + reads.size());
    for (const auto& write : writes)
        keys.push_back(write.first);
    keys.insert(keys.end(), reads.begin(), reads.end());
    const std::vector<SMCResult<KeyInfoCacheEntry>> infos = readKeyInfosLocked(keys);

    WritesAndReads results;
    results.written.resize(writes.size());
    std::vector<SMCKeyData_t> requests;
    requests.reserve(keys.size());
    std::vector<std::size_t> sentIndex;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (!infos[i]) {
            results.written[i] = infos[i].error();
            continue;
        }
        auto encoded = SMCCodec::encodeFloat(writes[i].second, infos[i]->dataType);
        if (!encoded) {
            results.written[i] = std::move(encoded).error();
            continue;
        }
        SMCKeyData_t request;
        request.key = writes[i].first.rawValue();
        request.dataSize = infos[i]->dataSize;
        request.command = static_cast<std::uint8_t>(SMCCommand::writeValue);
        std::copy_n(
            encoded->begin(), std::min(encoded->size(), SMCKeyData_t::payloadCapacity), request.payload.begin());
        requests.push_back(request);
        sentIndex.push_back(i);
    }
    const std::size_t writeRequests = requests.size();
    const std::span<const SMCResult<KeyInfoCacheEntry>> readInfos = std::span(infos).subspan(writes.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (!readInfos[i])
            continue;
        SMCKeyData_t request;
        request.key = reads[i].rawValue();
        request.dataSize = readInfos[i]->dataSize;
        request.command = static_cast<std::uint8_t>(SMCCommand::readValue);
        requests.push_back(request);
    }

    std::vector<SMCResult<SMCKeyData_t>> replies = callSMCBatchLocked(requests);
    for (std::size_t j = 0; j < writeRequests; ++j)
        if (!replies[j])
            results.written[sentIndex[j]] = replies[j].error();
    results.read.reserve(reads.size());
    std::size_t next = writeRequests;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (!readInfos[i]) {
            results.read.emplace_back(readInfos[i].error());
            continue;
        }
        const auto& reply = replies[next++];
        if (!reply) {
            results.read.emplace_back(reply.error());
            continue;
        }
        const std::size_t count = std::min<std::size_t>(readInfos[i]->dataSize, SMCKeyData_t::payloadCapacity);
        results.read.emplace_back(std::vector<std::uint8_t>(
            reply->payload.begin(), reply->payload.begin() + static_cast<std::ptrdiff_t>(count)));
    }
    return results;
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
    return std::vector<std::uint8_t>(
        reply->payload.begin(), reply->payload.begin() + static_cast<std::ptrdiff_t>(count));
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

SMCResult<int> LiveSMCDriver::readFanCountLocked() { return fanCountFrom(readFloatLocked(SMCKey::fanCount)); }

// --- discovery ------------------------------------------------------------

SMCResult<HardwareCapability> LiveSMCDriver::ensureCapabilityLocked()
{
    if (m_cachedCapability)
        return *m_cachedCapability;

    // The fan count and the key count in one go; the key count is of no use
    // when the fan count fails, but reading it costs nothing more.
    const SMCKey countKeys[] = {SMCKey::fanCount, SMCKey::keyCount};
    std::vector<SMCResult<std::vector<std::uint8_t>>> counts = readRawBytesBatchLocked(countKeys);
    SMCResult<float> fanCountValue = counts[0]
        ? SMCCodec::decodeFloat(*counts[0], m_keyInfoCache.at(SMCKey::fanCount).dataType)
        : SMCResult<float>(counts[0].error());
    auto fanCount = fanCountFrom(std::move(fanCountValue));
    if (!fanCount)
        return std::move(fanCount).error();

    std::unordered_set<SMCKey> found;
    std::optional<std::uint32_t> keyCount;
    if (counts[1]) {
        if (auto decoded = SMCCodec::decodeUInt32(*counts[1]); decoded && *decoded != 0)
            keyCount = *decoded;
    }
    if (keyCount) {
        const std::uint32_t limit = std::min(*keyCount, keyEnumerationLimit);
        std::vector<SMCKeyData_t> requests(limit);
        for (std::uint32_t index = 0; index < limit; ++index) {
            requests[index].index = index;
            requests[index].command = static_cast<std::uint8_t>(SMCCommand::keyAtIndex);
        }
        for (const auto& reply : callSMCBatchLocked(requests)) {
            if (!reply)
                continue; // an index that fails is skipped, a stale handle included
            const SMCKey key = SMCKey::fromRawValue(reply->key);
            if (isThermalKey(key))
                found.insert(key);
        }
    } else {
        const std::vector<SMCResult<KeyInfoCacheEntry>> infos = readKeyInfosLocked(fallbackThermalKeys);
        for (std::size_t i = 0; i < infos.size(); ++i)
            if (infos[i])
                found.insert(fallbackThermalKeys[i]);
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
        if (startsWith(key, "Ts")
            && std::find(std::begin(primarySurfaceKeys), std::end(primarySurfaceKeys), key)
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
    std::vector<SMCKey> keys;
    appendFanKeys(keys, fanCount);
    std::vector<SMCResult<float>> values = readFloatsLocked(keys);
    return fansFromValues(fanCount, values);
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
    // The fans, every SoC sensor and the first surface sensor in one go; the
    // other surface sensors only when that one gives nothing.
    const int fanCount = capability->fanCount;
    std::vector<SMCKey> keys;
    appendFanKeys(keys, fanCount);
    keys.insert(keys.end(), m_cachedSocKeys.begin(), m_cachedSocKeys.end());
    if (!m_cachedSurfaceKeys.empty())
        keys.push_back(m_cachedSurfaceKeys.front());
    std::vector<SMCResult<float>> values = readFloatsLocked(keys);
    const std::span<SMCResult<float>> all(values);

    std::vector<FanInfo> fans;
    if (fanCount != 0) {
        auto read = fansFromValues(fanCount, all.first(static_cast<std::size_t>(fanCount) * keysPerFan));
        if (!read)
            return std::move(read).error();
        fans = std::move(read).value();
    }

    std::vector<double> socValues;
    const std::size_t socStart = static_cast<std::size_t>(fanCount) * keysPerFan;
    for (std::size_t i = 0; i < m_cachedSocKeys.size(); ++i) {
        auto celsius = sensorCelsius(std::move(all[socStart + i]), socMinCelsius, socMaxCelsius);
        if (!celsius)
            return std::move(celsius).error();
        if (*celsius)
            socValues.push_back(**celsius);
    }

    std::optional<double> surface;
    if (!m_cachedSurfaceKeys.empty()) {
        auto celsius =
            sensorCelsius(std::move(all[socStart + m_cachedSocKeys.size()]), surfaceMinCelsius, surfaceMaxCelsius);
        if (!celsius)
            return std::move(celsius).error();
        surface = *celsius;
    }
    if (!surface && m_cachedSurfaceKeys.size() > 1) {
        const std::span<const SMCKey> rest = std::span<const SMCKey>(m_cachedSurfaceKeys).subspan(1);
        std::vector<SMCResult<float>> restValues = readFloatsLocked(rest);
        for (SMCResult<float>& value : restValues) {
            auto celsius = sensorCelsius(std::move(value), surfaceMinCelsius, surfaceMaxCelsius);
            if (!celsius)
                return std::move(celsius).error();
            if (*celsius) {
                surface = *celsius;
                break;
            }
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
    return ThermalReading(
        socMax, socAverage, surfaceCelsius, capability->surfaceMetricKind, override, std::chrono::system_clock::now());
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
    return writeDiagnosticUnlockLocked();
}

SMCResult<void> LiveSMCDriver::writeDiagnosticUnlockLocked()
{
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

SMCResult<LiveSMCDriver::WrittenTarget> LiveSMCDriver::writeFanTargetLocked(
    int fanIndex, double rpm, std::optional<double> acousticCeiling, int readBackFans)
{
    // Everything the write decides on in one go: bounds, the unlock, the mode
    // and the bitmask. Once the fan is taken, that is one exchange of reads
    // and one of writes, the read-back riding along with the writes.
    const SMCKey modeKey = SMCKey::fanMode(fanIndex);
    std::vector<SMCKey> keys = {SMCKey::fanMinRPM(fanIndex), SMCKey::fanMaxRPM(fanIndex), SMCKey::fanDiagnosticLock,
        modeKey, SMCKey::fanModeBitmask};
    // The read-back's key information comes with the first exchange's.
    appendFanKeys(keys, readBackFans);
    const std::span<const SMCKey> readBackKeys = std::span<const SMCKey>(keys).subspan(5);
    // An SMC without the diagnostic lock (an Intel Mac's, reached through the
    // kernel's applesmc driver) hands a fan over by its forced-mode bit
    // alone: there is nothing to unlock, and nothing to read.
    const std::vector<SMCResult<KeyInfoCacheEntry>> infos = readKeyInfosLocked(keys);
    const bool noDiagnosticLock = !infos[2] && isKeyNotFound(infos[2].error());
    std::vector<SMCKey> readKeys = {keys[0], keys[1], keys[3], keys[4]};
    if (!noDiagnosticLock)
        readKeys.insert(readKeys.begin() + 2, keys[2]);
    std::vector<SMCResult<float>> values = readFloatsLocked(readKeys);
    SMCResult<float>& minimum = values[0];
    SMCResult<float>& maximum = values[1];
    SMCResult<float>& mode = values[noDiagnosticLock ? 2 : 3];
    SMCResult<float>& bitmask = values[noDiagnosticLock ? 3 : 4];

    if (!minimum)
        return std::move(minimum).error();
    if (!maximum)
        return std::move(maximum).error();
    FanInfo fan{fanIndex, 0, static_cast<double>(*minimum), static_cast<double>(*maximum), std::nullopt, false};
    if (!hasValidBounds(fan))
        return SMCError::invalidArguments("Hardware RPM bounds invalid for fan " + std::to_string(fanIndex) + ".");
    const double target = fan.clampedTargetRPM(rpm, acousticCeiling);

    // Mode and bitmask read before a write of the unlock or of the mode may
    // have changed since: they are read again after it.
    bool readsCurrent = true;
    if (!noDiagnosticLock) {
        const SMCResult<float>& current = values[2];
        if (!(current && std::isfinite(*current) && std::round(*current) == 1.0f)) {
            if (auto unlocked = writeDiagnosticUnlockLocked(); !unlocked)
                return unlocked.error();
            readsCurrent = false;
        }
    }

    if (!readsCurrent)
        mode = readFloatLocked(modeKey);
    const bool manual = mode && FanInfo::isManualModeFromSMC(*mode);
    if (!manual) {
        if (auto written = writeFloatValueLocked(1.0f, modeKey); !written)
            return mapControlWriteFailure(written.error());
        readsCurrent = false;
    }

    // The forced-mode bitmask: bit i for fan i, bit 7 for fans 7 and above.
    // Unreadable counts as 0; a failed write is left to the mode key.
    if (!readsCurrent)
        bitmask = readFloatLocked(SMCKey::fanModeBitmask);
    unsigned mask = 0;
    if (bitmask && std::isfinite(*bitmask))
        mask = static_cast<unsigned>(std::clamp(*bitmask, 0.0f, 255.0f));
    mask |= 1u << std::min(fanIndex, 7);
    const std::pair<SMCKey, float> writes[] = {{SMCKey::fanModeBitmask, static_cast<float>(mask & 0xFFu)},
        {SMCKey::fanTargetRPM(fanIndex), static_cast<float>(target)}};
    WritesAndReads done = writeThenReadLocked(writes, readBackKeys);
    if (!done.written[1])
        return mapControlWriteFailure(done.written[1].error());
    return WrittenTarget{target, decodeFloatsLocked(readBackKeys, std::move(done.read))};
}

SMCResult<void> LiveSMCDriver::checkFanTargetLocked(int fanIndex, double rpm, std::optional<double> acousticCeiling)
{
    if (!m_allowPrivilegedWrites)
        return SMCError::writeRestrictedToHelper();
    if (!std::isfinite(rpm) || rpm < 0)
        return SMCError::invalidArguments("Target RPM must be finite and non-negative.");
    if (acousticCeiling && (!std::isfinite(*acousticCeiling) || *acousticCeiling < 0))
        return SMCError::invalidArguments("Acoustic ceiling must be finite and non-negative.");
    auto capability = ensureFanCapabilityLocked();
    if (!capability)
        return std::move(capability).error();
    if (fanIndex < 0 || fanIndex >= capability->fanCount)
        return SMCError::invalidFanIndex(fanIndex);
    return {};
}

SMCResult<double> LiveSMCDriver::setFanTargetRPM(int fanIndex, double rpm, std::optional<double> acousticCeiling)
{
    MutexLock lock(m_lock);
    if (auto checked = checkFanTargetLocked(fanIndex, rpm, acousticCeiling); !checked)
        return std::move(checked).error();
    auto written = writeFanTargetLocked(fanIndex, rpm, acousticCeiling, 0);
    if (!written)
        return std::move(written).error();
    return written->targetRPM;
}

SMCResult<FanTargetWrite> LiveSMCDriver::setFanTargetRPMAndReadFans(
    int fanIndex, double rpm, std::optional<double> acousticCeiling)
{
    MutexLock lock(m_lock);
    if (auto checked = checkFanTargetLocked(fanIndex, rpm, acousticCeiling); !checked)
        return std::move(checked).error();
    const int fanCount = m_cachedCapability->fanCount; // checked just now
    auto written = writeFanTargetLocked(fanIndex, rpm, acousticCeiling, fanCount);
    if (!written)
        return std::move(written).error();
    return FanTargetWrite{written->targetRPM, fansFromValues(fanCount, written->readBack)};
}

std::vector<SMCError> LiveSMCDriver::restoreAutomaticControlLocked()
{
    if (m_connection == 0)
        return {};
    // Without a count, the two fans of most machines; with one past the
    // bound, every fan that has keys, so that none stays held.
    int fanCount = 2;
    if (m_cachedCapability) {
        fanCount = m_cachedCapability->fanCount;
    } else if (auto count = readFanCountLocked(); count) {
        fanCount = *count;
    } else if (isFanCountRefused(count.error())) {
        fanCount = SMCKey::maximumFanCount;
    }
    // The firmware takes over once mode, bitmask and unlock are cleared, in
    // this order; a failed write must not keep the others from happening.
    std::vector<std::pair<SMCKey, float>> writes;
    for (int i = 0; i < fanCount; ++i)
        writes.emplace_back(SMCKey::fanMode(i), 0.0f);
    writes.emplace_back(SMCKey::fanModeBitmask, 0.0f);
    writes.emplace_back(SMCKey::fanDiagnosticLock, 0.0f);
    // Each write is sent whatever became of the ones before it. A key the
    // controller does not have (a second fan's mode on a one-fan machine,
    // an unlock the kernel does not offer) held nothing to hand back.
    std::vector<SMCError> failures;
    for (SMCResult<void>& written : writeFloatValuesLocked(writes))
        if (!written && !isMissingKey(written.error()))
            failures.push_back(std::move(written).error());
    return failures;
}

SMCResult<void> LiveSMCDriver::restoreAutomaticControl()
{
    if (!m_allowPrivilegedWrites)
        return SMCError::writeRestrictedToHelper();
    MutexLock lock(m_lock);
    const std::vector<SMCError> failures = restoreAutomaticControlLocked();
    if (failures.empty())
        return {};
    // A connection that went dead took every write with it: said as such,
    // so that the caller knows to rebind.
    if (const auto stale = std::find_if(failures.begin(), failures.end(), isStale); stale != failures.end())
        return *stale;
    return SMCError::restoreIncomplete(restoreFailureText(failures));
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
    // The test's own reading of the fans tells whether they went back.
    (void)restoreAutomaticControlLocked();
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
            auto written = writeFanTargetLocked(0, rpm, std::nullopt, 0);
            if (!written)
                return std::move(written).error();
            return written->targetRPM;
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
