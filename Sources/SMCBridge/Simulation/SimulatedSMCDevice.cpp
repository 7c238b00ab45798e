// One file for the simulated SMC, long as it is: the key table, the record
// exchanges (one or a batch), the fault switches and the physics act on the
// same state under one lock, as the real controller's firmware would.
#include "SMCBridge/Simulation/SimulatedSMCDevice.h"

#include "SMCBridge/Keys/SMCCodec.h"
#include "SMCBridge/Keys/SMCDataType.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_set>

namespace tavrix {

namespace {

constexpr std::uint32_t maxKeyDataSize = 255;
// Per-fan keys of two-digit fans collide in four characters ("F10Mn" and
// "F10Mx" are both "F10M"), so a machine has at most ten fans.
constexpr std::size_t maxFans = 10;

std::uint8_t accessAttributes(SMCKeyAccess access)
{
    return static_cast<std::uint8_t>((access.readable ? 0x80u : 0u) | (access.writable ? 0x40u : 0u));
}

SMCKeyData_t replyTo(const SMCKeyData_t& request, std::uint8_t result)
{
    SMCKeyData_t reply;
    reply.key = request.key;
    reply.command = request.command;
    reply.index = request.index;
    reply.result = result;
    return reply;
}

SimulatedKey makeKey(SMCKey key, std::string_view type, std::uint32_t size, SMCKeyAccess access)
{
    return SimulatedKey{key, smcTypeCode(type), size, std::vector<std::uint8_t>(size, 0), access};
}

// A pinned value as the key's type holds it. Floats keep every bit pattern,
// not-a-number and infinities included: a broken sensor reads like that.
std::vector<std::uint8_t> pinnedBytes(float value, std::uint32_t typeCode)
{
    const SMCDataType type = smcDataTypeFromRawValueFourCC(typeCode);
    if (type == SMCDataType::flt) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    }
    auto encoded = SMCCodec::encodeFloat(value, type);
    return encoded ? std::move(encoded).value() : std::vector<std::uint8_t>{};
}

bool isFanModeOrTarget(const SimulatedMachine& machine, std::uint32_t rawKey)
{
    for (std::size_t i = 0; i < machine.fans.size(); ++i) {
        const int fan = static_cast<int>(i);
        if (rawKey == SMCKey::fanMode(fan).rawValue() || rawKey == SMCKey::fanTargetRPM(fan).rawValue())
            return true;
    }
    return false;
}

std::string checkMachine(const SimulatedMachine& machine)
{
    auto finite = [](double v) { return std::isfinite(v); };
    if (!(machine.timeStepSeconds > 0) || !finite(machine.timeStepSeconds))
        return "timeStepSeconds must be a positive number";
    if (machine.fans.size() > maxFans)
        return "a machine has at most " + std::to_string(maxFans) + " fans";
    for (std::size_t i = 0; i < machine.fans.size(); ++i) {
        const SimulatedFan& fan = machine.fans[i];
        const std::string which = "fan " + std::to_string(i);
        if (!finite(fan.minRPM) || !finite(fan.maxRPM) || !(fan.minRPM > 0) || !(fan.minRPM < fan.maxRPM))
            return which + ": needs 0 < minRPM < maxRPM";
        if (!finite(fan.initialRPM) || fan.initialRPM < 0 || fan.initialRPM > fan.maxRPM)
            return which + ": initialRPM must lie between 0 and maxRPM";
        if (!finite(fan.slewRPMPerSecond) || !(fan.slewRPMPerSecond > 0))
            return which + ": slewRPMPerSecond must be positive";
    }
    const SimulatedThermalModel& t = machine.thermal;
    for (double v : {t.ambientCelsius, t.idleRiseCelsius, t.loadRiseCelsius, t.fanCoolingGain, t.surfaceCoupling})
        if (!finite(v))
            return "thermal model values must be numbers";
    if (!(t.timeConstantSeconds > 0) || !(t.surfaceTimeConstantSeconds > 0) || !finite(t.timeConstantSeconds)
        || !finite(t.surfaceTimeConstantSeconds))
        return "thermal time constants must be positive";
    if (t.fanCoolingGain < 0)
        return "fanCoolingGain must not be negative";
    const SimulatedFirmware& f = machine.firmware;
    if (!finite(f.curveStartCelsius) || !finite(f.curveFullCelsius) || !finite(f.overrideCelsius)
        || !(f.curveStartCelsius < f.curveFullCelsius))
        return "firmware curve needs curveStartCelsius < curveFullCelsius";
    if (!finite(machine.initialLoadPercent) || machine.initialLoadPercent < 0 || machine.initialLoadPercent > 100)
        return "initialLoadPercent must lie between 0 and 100";
    for (const SimulatedSensor& sensor : machine.sensors)
        if (!finite(sensor.offsetCelsius))
            return "sensor " + std::string(sensor.key.description()) + ": offsetCelsius must be a number";
    for (const SimulatedKey& key : machine.otherKeys) {
        if (key.dataSize > maxKeyDataSize)
            return "key " + std::string(key.key.description()) + ": size above " + std::to_string(maxKeyDataSize);
        if (key.value.size() != key.dataSize)
            return "key " + std::string(key.key.description()) + ": value has " + std::to_string(key.value.size())
                + " bytes, size says " + std::to_string(key.dataSize);
    }
    return {};
}

} // namespace

std::uint32_t smcTypeCode(std::string_view fourCharacters) noexcept { return SMCKey(fourCharacters).rawValue(); }

Result<std::shared_ptr<SimulatedSMCDevice>, std::string> SimulatedSMCDevice::create(SimulatedMachine machine)
{
    if (std::string problem = checkMachine(machine); !problem.empty())
        return problem;

    std::vector<SimulatedKey> keys;
    keys.push_back(makeKey(SMCKey::keyCount, "ui32", 4, SMCKeyAccess::readOnly()));
    keys.push_back(makeKey(SMCKey::fanCount, "ui8 ", 1, SMCKeyAccess::readOnly()));
    keys.back().value[0] = static_cast<std::uint8_t>(machine.fans.size());
    if (!machine.fans.empty()) {
        keys.push_back(makeKey(SMCKey::fanModeBitmask, "ui16", 2, SMCKeyAccess::readWrite()));
        keys.push_back(makeKey(SMCKey::fanDiagnosticLock, "ui8 ", 1, SMCKeyAccess::readWrite()));
    }
    for (std::size_t i = 0; i < machine.fans.size(); ++i) {
        const int fan = static_cast<int>(i);
        keys.push_back(makeKey(SMCKey::fanActualRPM(fan), "flt ", 4, SMCKeyAccess::readOnly()));
        keys.push_back(makeKey(SMCKey::fanMinRPM(fan), "flt ", 4, SMCKeyAccess::readOnly()));
        keys.push_back(makeKey(SMCKey::fanMaxRPM(fan), "flt ", 4, SMCKeyAccess::readOnly()));
        keys.push_back(makeKey(SMCKey::fanTargetRPM(fan), "flt ", 4, SMCKeyAccess::readWrite()));
        keys.push_back(makeKey(SMCKey::fanMode(fan), "ui8 ", 1, SMCKeyAccess::readWrite()));
    }
    for (const SimulatedSensor& sensor : machine.sensors)
        keys.push_back(makeKey(sensor.key, "flt ", 4, SMCKeyAccess::readOnly()));
    for (const SimulatedKey& key : machine.otherKeys)
        keys.push_back(key);

    std::unordered_set<std::uint32_t> seen;
    for (const SimulatedKey& key : keys)
        if (!seen.insert(key.key.rawValue()).second)
            return "key " + std::string(key.key.description()) + " appears twice";

    std::shared_ptr<SimulatedSMCDevice> device(new SimulatedSMCDevice(std::move(machine)));
    {
        MutexLock lock(device->m_lock);
        device->m_keys = std::move(keys);
        device->rebuildIndexLocked();
        for (std::size_t i = 0; i < device->m_machine.fans.size(); ++i) {
            const int fan = static_cast<int>(i);
            device->storeFloatLocked(SMCKey::fanMinRPM(fan), static_cast<float>(device->m_machine.fans[i].minRPM));
            device->storeFloatLocked(SMCKey::fanMaxRPM(fan), static_cast<float>(device->m_machine.fans[i].maxRPM));
        }
        device->refreshDynamicKeysLocked();
    }
    return device;
}

SimulatedSMCDevice::SimulatedSMCDevice(SimulatedMachine machine)
    : m_machine(std::move(machine))
    , m_loadPercent(m_machine.initialLoadPercent)
{
    MutexLock lock(m_lock);
    for (const SimulatedFan& fan : m_machine.fans)
        m_fanRPM.push_back(fan.initialRPM);

    // Start in equilibrium at the initial load with the fans where they are,
    // so a fresh machine does not drift for its first minute.
    const SimulatedThermalModel& t = m_machine.thermal;
    double fraction = 0;
    for (std::size_t i = 0; i < m_fanRPM.size(); ++i)
        fraction += m_fanRPM[i] / m_machine.fans[i].maxRPM;
    if (!m_fanRPM.empty())
        fraction /= static_cast<double>(m_fanRPM.size());
    m_socCelsius = t.ambientCelsius + t.idleRiseCelsius
        + t.loadRiseCelsius * (m_loadPercent / 100.0) / (1.0 + t.fanCoolingGain * fraction);
    m_surfaceCelsius = t.ambientCelsius + t.surfaceCoupling * (m_socCelsius - t.ambientCelsius);
}

// --- connections and exchanges --------------------------------------------

SMCConnectionHandle SimulatedSMCDevice::openConnection(bool mayWrite)
{
    MutexLock lock(m_lock);
    SMCConnectionHandle handle = m_nextConnection++;
    if (m_nextConnection == 0)
        m_nextConnection = 1;
    m_connections[handle] = Connection{m_generation, mayWrite};
    return handle;
}

void SimulatedSMCDevice::closeConnection(SMCConnectionHandle connection)
{
    MutexLock lock(m_lock);
    m_connections.erase(connection);
}

Result<SMCKeyData_t, SMCIOReturn> SimulatedSMCDevice::exchange(
    SMCConnectionHandle connection, const SMCKeyData_t& request)
{
    MutexLock lock(m_lock);
    return exchangeLocked(connection, request);
}

std::vector<Result<SMCKeyData_t, SMCIOReturn>> SimulatedSMCDevice::exchangeBatch(
    SMCConnectionHandle connection, std::span<const SMCKeyData_t> requests)
{
    std::vector<Result<SMCKeyData_t, SMCIOReturn>> replies;
    replies.reserve(requests.size());
    MutexLock lock(m_lock);
    for (const SMCKeyData_t& request : requests)
        replies.push_back(exchangeLocked(connection, request));
    return replies;
}

Result<SMCKeyData_t, SMCIOReturn> SimulatedSMCDevice::exchangeLocked(
    SMCConnectionHandle connection, const SMCKeyData_t& request)
{
    auto it = m_connections.find(connection);
    if (it == m_connections.end() || it->second.generation != m_generation)
        return SMCIOReturn::notOpen;

    switch (request.command) {
    case static_cast<std::uint8_t>(SMCCommand::readValue):
        return readValueLocked(request);
    case static_cast<std::uint8_t>(SMCCommand::writeValue):
        if (!it->second.mayWrite)
            return SMCIOReturn::notPrivileged;
        return writeValueLocked(request);
    case static_cast<std::uint8_t>(SMCCommand::keyAtIndex):
        return keyAtIndexLocked(request);
    case static_cast<std::uint8_t>(SMCCommand::keyInformation):
        return keyInformationLocked(request);
    default:
        return replyTo(request, SMCResultCode::badArgument);
    }
}

SMCKeyData_t SimulatedSMCDevice::readValueLocked(const SMCKeyData_t& request) const
{
    const SimulatedKey* key = findLocked(request.key);
    if (key == nullptr)
        return replyTo(request, SMCResultCode::keyNotFound);
    const std::string text(key->key.description());
    if (auto failure = m_faults.failingKeys.find(text); failure != m_faults.failingKeys.end() && failure->second.onRead)
        return replyTo(request, failure->second.resultCode);
    if (!key->access.readable || (m_faults.keyCountUnreadable && key->key == SMCKey::keyCount))
        return replyTo(request, SMCResultCode::keyNotReadable);
    if (request.dataSize != key->dataSize)
        return replyTo(request, SMCResultCode::keySizeMismatch);

    SMCKeyData_t reply = replyTo(request, SMCResultCode::success);
    reply.dataSize = key->dataSize;
    std::vector<std::uint8_t> value = key->value;
    if (auto pinned = m_faults.pinnedValues.find(text); pinned != m_faults.pinnedValues.end()) {
        const std::vector<std::uint8_t> encoded = pinnedBytes(pinned->second, key->dataTypeCode);
        std::copy_n(encoded.begin(), std::min(encoded.size(), value.size()), value.begin());
    }
    std::copy_n(value.begin(), std::min(value.size(), SMCKeyData_t::payloadCapacity), reply.payload.begin());
    return reply;
}

SMCKeyData_t SimulatedSMCDevice::writeValueLocked(const SMCKeyData_t& request)
{
    SimulatedKey* key = findLocked(request.key);
    if (key == nullptr)
        return replyTo(request, SMCResultCode::keyNotFound);
    const std::string text(key->key.description());
    if (auto failure = m_faults.failingKeys.find(text);
        failure != m_faults.failingKeys.end() && failure->second.onWrite)
        return replyTo(request, failure->second.resultCode);
    if (!key->access.writable)
        return replyTo(request, SMCResultCode::keyNotWritable);
    if (request.dataSize != key->dataSize)
        return replyTo(request, SMCResultCode::keySizeMismatch);
    if (key->key == SMCKey::fanDiagnosticLock && m_faults.diagnosticUnlockRefused)
        return replyTo(request, SMCResultCode::accessDenied);
    if (m_accessDeniedLeft > 0 && isFanModeOrTarget(m_machine, request.key)) {
        --m_accessDeniedLeft;
        return replyTo(request, SMCResultCode::accessDenied);
    }

    const bool wasUnlocked = diagnosticUnlockLocked();
    std::fill(key->value.begin(), key->value.end(), std::uint8_t{0});
    std::copy_n(request.payload.begin(), std::min<std::size_t>(key->dataSize, SMCKeyData_t::payloadCapacity),
        key->value.begin());
    // Clearing the unlock hands the fans back to the thermal daemon, which
    // then holds on to them again for a while.
    if (wasUnlocked && !diagnosticUnlockLocked())
        m_accessDeniedLeft = m_faults.accessDeniedWrites;
    return replyTo(request, SMCResultCode::success);
}

SMCKeyData_t SimulatedSMCDevice::keyAtIndexLocked(const SMCKeyData_t& request) const
{
    if (request.index >= m_keys.size())
        return replyTo(request, SMCResultCode::keyIndexOutOfRange);
    SMCKeyData_t reply = replyTo(request, SMCResultCode::success);
    reply.key = m_keys[request.index].key.rawValue();
    return reply;
}

SMCKeyData_t SimulatedSMCDevice::keyInformationLocked(const SMCKeyData_t& request) const
{
    const SimulatedKey* key = findLocked(request.key);
    if (key == nullptr)
        return replyTo(request, SMCResultCode::keyNotFound);
    const std::string text(key->key.description());
    if (auto failure = m_faults.failingKeys.find(text);
        failure != m_faults.failingKeys.end() && failure->second.onInformation)
        return replyTo(request, failure->second.resultCode);
    SMCKeyData_t reply = replyTo(request, SMCResultCode::success);
    reply.dataSize = key->dataSize;
    reply.dataType = key->dataTypeCode;
    reply.dataAttributes = accessAttributes(key->access);
    return reply;
}

// --- key table ------------------------------------------------------------

const SimulatedKey* SimulatedSMCDevice::findLocked(std::uint32_t rawKey) const
{
    auto it = m_keyIndex.find(rawKey);
    return it == m_keyIndex.end() ? nullptr : &m_keys[it->second];
}

SimulatedKey* SimulatedSMCDevice::findLocked(std::uint32_t rawKey)
{
    auto it = m_keyIndex.find(rawKey);
    return it == m_keyIndex.end() ? nullptr : &m_keys[it->second];
}

void SimulatedSMCDevice::rebuildIndexLocked()
{
    std::sort(m_keys.begin(), m_keys.end(),
        [](const SimulatedKey& a, const SimulatedKey& b) { return a.key.rawValue() < b.key.rawValue(); });
    m_keyIndex.clear();
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        m_keyIndex[m_keys[i].key.rawValue()] = i;
    if (SimulatedKey* count = findLocked(SMCKey::keyCount.rawValue()); count != nullptr && count->value.size() >= 4) {
        const auto n = static_cast<std::uint32_t>(m_keys.size());
        count->value[0] = static_cast<std::uint8_t>(n >> 24);
        count->value[1] = static_cast<std::uint8_t>(n >> 16);
        count->value[2] = static_cast<std::uint8_t>(n >> 8);
        count->value[3] = static_cast<std::uint8_t>(n);
    }
}

void SimulatedSMCDevice::setKey(SimulatedKey key)
{
    MutexLock lock(m_lock);
    key.value.resize(key.dataSize, 0);
    if (SimulatedKey* existing = findLocked(key.key.rawValue()); existing != nullptr)
        *existing = std::move(key);
    else
        m_keys.push_back(std::move(key));
    rebuildIndexLocked();
}

void SimulatedSMCDevice::removeKey(SMCKey key)
{
    MutexLock lock(m_lock);
    std::erase_if(m_keys, [&](const SimulatedKey& k) { return k.key.rawValue() == key.rawValue(); });
    rebuildIndexLocked();
}

std::optional<float> SimulatedSMCDevice::storedFloatLocked(SMCKey key) const
{
    const SimulatedKey* entry = findLocked(key.rawValue());
    if (entry == nullptr)
        return std::nullopt;
    auto value = SMCCodec::decodeFloat(entry->value, smcDataTypeFromRawValueFourCC(entry->dataTypeCode));
    if (!value)
        return std::nullopt;
    return *value;
}

void SimulatedSMCDevice::storeFloatLocked(SMCKey key, float value)
{
    SimulatedKey* entry = findLocked(key.rawValue());
    if (entry == nullptr)
        return;
    auto encoded = SMCCodec::encodeFloat(value, smcDataTypeFromRawValueFourCC(entry->dataTypeCode));
    if (!encoded)
        return;
    std::fill(entry->value.begin(), entry->value.end(), std::uint8_t{0});
    std::copy_n(encoded->begin(), std::min(encoded->size(), entry->value.size()), entry->value.begin());
}

bool SimulatedSMCDevice::diagnosticUnlockLocked() const
{
    auto value = storedFloatLocked(SMCKey::fanDiagnosticLock);
    return value && std::isfinite(*value) && std::round(*value) == 1.0f;
}

// --- physics --------------------------------------------------------------

double SimulatedSMCDevice::firmwareCurveRPMLocked(std::size_t fan) const
{
    const SimulatedFan& f = m_machine.fans[fan];
    const SimulatedFirmware& fw = m_machine.firmware;
    const double fraction =
        std::clamp((m_socCelsius - fw.curveStartCelsius) / (fw.curveFullCelsius - fw.curveStartCelsius), 0.0, 1.0);
    return f.minRPM + (f.maxRPM - f.minRPM) * fraction;
}

SimulatedFanState SimulatedSMCDevice::fanStateLocked(std::size_t fan) const
{
    const SimulatedFan& f = m_machine.fans[fan];
    const int index = static_cast<int>(fan);
    SimulatedFanState state;
    state.actualRPM = m_fanRPM[fan];
    auto mode = storedFloatLocked(SMCKey::fanMode(index));
    state.isManual = mode && std::isfinite(*mode) && std::round(*mode) == 1.0f;
    const double curve = firmwareCurveRPMLocked(fan);
    if (!state.isManual) {
        state.commandedRPM = curve;
        state.targetRPM = curve;
        return state;
    }
    auto target = storedFloatLocked(SMCKey::fanTargetRPM(index));
    state.targetRPM = target ? static_cast<double>(*target) : f.minRPM;
    double commanded = std::isfinite(state.targetRPM) ? std::clamp(state.targetRPM, f.minRPM, f.maxRPM) : f.minRPM;
    const double asked = commanded;
    if (m_socCelsius >= m_machine.firmware.overrideCelsius)
        commanded = std::max(commanded, curve);
    if (m_faults.overrideBoostRPM > 0 && std::isfinite(state.targetRPM))
        commanded = std::max(commanded, std::min(state.targetRPM + m_faults.overrideBoostRPM, f.maxRPM));
    state.commandedRPM = commanded;
    state.isOverridden = commanded > asked;
    return state;
}

double SimulatedSMCDevice::sensorCelsiusLocked(const SimulatedSensor& sensor) const
{
    if (auto pinned = m_faults.pinnedValues.find(std::string(sensor.key.description()));
        pinned != m_faults.pinnedValues.end())
        return static_cast<double>(pinned->second);
    const double base = sensor.placement == SimulatedSensorPlacement::soc ? m_socCelsius : m_surfaceCelsius;
    return base + sensor.offsetCelsius;
}

void SimulatedSMCDevice::refreshDynamicKeysLocked()
{
    for (std::size_t i = 0; i < m_machine.fans.size(); ++i) {
        const int fan = static_cast<int>(i);
        storeFloatLocked(SMCKey::fanActualRPM(fan), static_cast<float>(m_fanRPM[i]));
        // Under automatic control the target key reports the firmware's own.
        const SimulatedFanState state = fanStateLocked(i);
        if (!state.isManual)
            storeFloatLocked(SMCKey::fanTargetRPM(fan), static_cast<float>(state.commandedRPM));
    }
    for (const SimulatedSensor& sensor : m_machine.sensors) {
        const double base = sensor.placement == SimulatedSensorPlacement::soc ? m_socCelsius : m_surfaceCelsius;
        storeFloatLocked(sensor.key, static_cast<float>(base + sensor.offsetCelsius));
    }
}

void SimulatedSMCDevice::step(std::uint64_t count)
{
    MutexLock lock(m_lock);
    const double dt = m_machine.timeStepSeconds;
    const SimulatedThermalModel& t = m_machine.thermal;
    const double socBlend = 1.0 - std::exp(-dt / t.timeConstantSeconds);
    const double surfaceBlend = 1.0 - std::exp(-dt / t.surfaceTimeConstantSeconds);
    for (std::uint64_t n = 0; n < count; ++n) {
        double fraction = 0;
        for (std::size_t i = 0; i < m_machine.fans.size(); ++i) {
            const SimulatedFan& fan = m_machine.fans[i];
            const double commanded = fanStateLocked(i).commandedRPM;
            const double limit = fan.slewRPMPerSecond * dt;
            if (m_faults.stalledFans.contains(static_cast<int>(i)))
                m_fanRPM[i] = std::max(0.0, m_fanRPM[i] - fan.maxRPM / 3.0);
            else
                m_fanRPM[i] += std::clamp(commanded - m_fanRPM[i], -limit, limit);
            fraction += m_fanRPM[i] / fan.maxRPM;
        }
        if (!m_machine.fans.empty())
            fraction /= static_cast<double>(m_machine.fans.size());
        const double socSettle = t.ambientCelsius + t.idleRiseCelsius
            + t.loadRiseCelsius * (m_loadPercent / 100.0) / (1.0 + t.fanCoolingGain * fraction);
        m_socCelsius += (socSettle - m_socCelsius) * socBlend;
        const double surfaceSettle = t.ambientCelsius + t.surfaceCoupling * (m_socCelsius - t.ambientCelsius);
        m_surfaceCelsius += (surfaceSettle - m_surfaceCelsius) * surfaceBlend;
        ++m_steps;
    }
    refreshDynamicKeysLocked();
}

void SimulatedSMCDevice::setLoadPercent(double percent)
{
    if (!std::isfinite(percent))
        return;
    MutexLock lock(m_lock);
    m_loadPercent = std::clamp(percent, 0.0, 100.0);
}

// --- sleep, faults, state -------------------------------------------------

void SimulatedSMCDevice::returnToAutomaticLocked()
{
    for (std::size_t i = 0; i < m_machine.fans.size(); ++i)
        storeFloatLocked(SMCKey::fanMode(static_cast<int>(i)), 0);
    storeFloatLocked(SMCKey::fanModeBitmask, 0);
    storeFloatLocked(SMCKey::fanDiagnosticLock, 0);
    m_accessDeniedLeft = m_faults.accessDeniedWrites;
    refreshDynamicKeysLocked();
}

void SimulatedSMCDevice::simulateSleep()
{
    MutexLock lock(m_lock);
    ++m_generation;
    ++m_sleeps;
    returnToAutomaticLocked();
}

SimulatedSMCFaults SimulatedSMCDevice::faults() const
{
    MutexLock lock(m_lock);
    return m_faults;
}

void SimulatedSMCDevice::setFaults(SimulatedSMCFaults faults)
{
    MutexLock lock(m_lock);
    if (!std::isfinite(faults.overrideBoostRPM) || faults.overrideBoostRPM < 0)
        faults.overrideBoostRPM = 0;
    faults.accessDeniedWrites = std::max(faults.accessDeniedWrites, 0);
    m_faults = std::move(faults);
    m_accessDeniedLeft = m_faults.accessDeniedWrites;
    refreshDynamicKeysLocked();
}

SimulatedSMCState SimulatedSMCDevice::state() const
{
    MutexLock lock(m_lock);
    SimulatedSMCState state;
    state.machineName = m_machine.name;
    state.steps = m_steps;
    state.elapsedSeconds = static_cast<double>(m_steps) * m_machine.timeStepSeconds;
    state.loadPercent = m_loadPercent;
    state.socCelsius = m_socCelsius;
    state.surfaceCelsius = m_surfaceCelsius;
    for (std::size_t i = 0; i < m_machine.fans.size(); ++i)
        state.fans.push_back(fanStateLocked(i));
    for (const SimulatedSensor& sensor : m_machine.sensors)
        state.sensors.emplace_back(std::string(sensor.key.description()), sensorCelsiusLocked(sensor));
    state.diagnosticUnlock = diagnosticUnlockLocked();
    auto mask = storedFloatLocked(SMCKey::fanModeBitmask);
    state.forcedModeBitmask =
        mask && std::isfinite(*mask) ? static_cast<unsigned>(std::clamp(*mask, 0.0f, 65535.0f)) : 0u;
    state.accessDeniedWritesLeft = m_accessDeniedLeft;
    for (const auto& [handle, connection] : m_connections)
        if (connection.generation == m_generation)
            ++state.openConnections;
    state.sleeps = m_sleeps;
    state.keyCount = m_keys.size();
    state.faults = m_faults;
    return state;
}

} // namespace tavrix
