// One file for the hwmon backend: every SMC key it serves is a rule over
// the bound device's files, and the rules share the connection's fans,
// their calibrations and what was written to them.
#include "SMCBridge/Driver/HwmonSMCUserClient.h"

#include "SMCBridge/Common/SMCError.h"
#include "SMCBridge/Driver/FanCalibrationStore.h"
#include "SMCBridge/Driver/HwmonTemperatureRoles.h"
#include "SMCBridge/Driver/SysfsKeyReplies.h"
#include "SMCBridge/Keys/SMCCodec.h"
#include "SMCBridge/Keys/SMCDataType.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace tavrix {

using namespace SysfsKeyReplies;

namespace {

// The range a fan without a calibration reads as: nothing below is known.
constexpr double uncalibratedMinimumRPM = 1;

// The keys openService lists for each fan. findKey has to answer the same set, or a key found by
// index would then be reported as keyNotFound.
constexpr std::string_view fanSuffixes[] = {"Ac", "Mn", "Mx", "Tg", "Md"};

} // namespace

// m_files is built from m_options, not from the moved-from argument, so m_options has to stay
// declared before it in the class.
HwmonSMCUserClient::HwmonSMCUserClient(Options options)
    : m_options(std::move(options))
    , m_files(m_options.files ? m_options.files : std::make_shared<DirectorySysfsFileAccess>(m_options.sysfsRoot))
{ }

// Builds a whole Connection before storing it, so a handle exists only for a complete one.
// Calibrations, the choice of temperature inputs and the key list are settled here and stay fixed
// for that handle; picking up a new calibration takes another open.
Result<SMCConnectionHandle, SMCIOReturn> HwmonSMCUserClient::openService(std::string_view serviceClass)
{
    if (serviceClass != smcServiceClass)
        return SMCIOReturn::notFound;
    const std::optional<HwmonDeviceLocation> location = HwmonDevice::find(m_options.sysfsRoot, m_options.deviceName);
    // Held for the rest of the open, file reads included, so calls on other handles wait until it
    // is done.
    MutexLock lock(m_lock);
    // The bound device, the notes and the reason describe the latest open, even a failed one.
    // Connections opened earlier keep their own device and go on working.
    m_bound = location;
    m_notes.clear();
    if (!location) {
        m_unavailableReason = m_options.deviceName.empty()
            ? std::string(SMCError::noFanControllerMessage)
            : "No hwmon device named \u201c" + m_options.deviceName + "\u201d under " + m_options.sysfsRoot + ".";
        return SMCIOReturn::notFound;
    }
    m_unavailableReason.clear();

    const FanCalibrationStore store(m_options.stateDirectory.empty()
            ? std::string(FanCalibrationStore::defaultDirectory)
            : m_options.stateDirectory);
    // Beside the device's calibration: what taking its fans found.
    const std::string memoryFile = store.modeMemoryPathFor(location->identity());

    Connection connection;
    connection.device = std::make_shared<HwmonDevice>(m_files, *location, memoryFile);
    // Sampled once per open; later writes consult this flag instead of asking the device again.
    connection.controlDisabled = connection.device->fanControl() == HwmonFanControl::disabledByModule;
    if (connection.controlDisabled)
        m_notes.emplace_back(SMCError::fanControlDisabled().description());

    std::vector<FanCalibration> tables;
    // A failed load does not fail the open. The tables stay empty, so the fans come up
    // uncalibrated and can be read but not driven.
    if (auto loaded = store.load(location->identity()))
        tables = std::move(loaded).value();
    else
        m_notes.push_back(loaded.error().message);
    // A fan's index is its place in this list, not its pwm number: with fans {2, 5}, the F0 keys
    // act on pwm2 and the F1 keys on pwm5.
    for (int pwm : location->fans) {
        Fan fan;
        fan.pwm = pwm;
        const auto table =
            std::find_if(tables.begin(), tables.end(), [pwm](const FanCalibration& t) { return t.pwm == pwm; });
        // A table that fails validation counts as missing, so its speeds and duties are never used
        // to drive the fan.
        if (table != tables.end() && !table->validationError())
            fan.calibration = *table;
        connection.fans.push_back(std::move(fan));
    }
    if (std::any_of(connection.fans.begin(), connection.fans.end(), [](const Fan& f) { return !f.calibration; }))
        m_notes.emplace_back(SMCError::fanNotCalibrated().description());

    // Temperatures from every device: a board's chip has no CPU package
    // sensor, the CPU's own driver has.
    std::map<std::uint32_t, std::size_t> preference;
    for (const HwmonDeviceLocation& other : HwmonDevice::list(m_options.sysfsRoot)) {
        // The bound device's own object is reused because readLocked compares pointers to tell its
        // temperatures from those of other devices.
        auto device =
            other.folder == location->folder ? connection.device : std::make_shared<HwmonDevice>(m_files, other);
        for (const HwmonDevice::TemperatureInput& input : device->temperatureInputs()) {
            const auto match = hwmonTemperatureRole(other.name, input.label);
            if (!match)
                continue;
            // An input that cannot be read now (thinkpad_acpi's ENXIO for a
            // sensor that is not there) is left out.
            auto celsius = device->readTemperature(input.number);
            // Skipped before preferences are compared, so an unreadable input cannot keep a
            // readable, less preferred one from serving the key.
            if (!celsius)
                continue;
            const std::uint32_t code = match->key.rawValue();
            // A lower number is preferred. If CPUTIN (row 3) took TC0P first, PECI Agent 0 (row 2)
            // replaces it, as 3 <= 2 is false. On a tie, as with two chips of the same kind, the
            // input met first stays.
            if (auto it = preference.find(code); it != preference.end() && it->second <= match->preference)
                continue;
            preference[code] = match->preference;
            connection.temperatures[code] = Temperature{device, input.number};
        }
    }

    // This list is both what an index request walks and what the key count reports, the count key
    // included. Two fans and three temperatures give 2 + 1 + 2 * 5 + 3 = 16 keys.
    connection.keys = {SMCKey::keyCount, SMCKey::fanCount};
    // Left out without fans, just as findKey then does not know the key.
    if (!connection.fans.empty())
        connection.keys.push_back(SMCKey::fanModeBitmask);
    for (std::size_t i = 0; i < connection.fans.size(); ++i)
        for (std::string_view suffix : fanSuffixes)
            connection.keys.push_back(SMCKey("F" + std::to_string(i) + std::string(suffix)));
    for (const auto& [code, temperature] : connection.temperatures)
        connection.keys.push_back(SMCKey::fromRawValue(code));
    // Sorted by code, so an index means the same key for as long as the handle is open.
    std::sort(
        connection.keys.begin(), connection.keys.end(), [](SMCKey a, SMCKey b) { return a.rawValue() < b.rawValue(); });

    const SMCConnectionHandle handle = m_nextHandle++;
    // Zero is never given out as a handle: when the counter wraps, it goes on from 1.
    if (m_nextHandle == 0)
        m_nextHandle = 1;
    m_connections.emplace(handle, std::move(connection));
    return handle;
}

// An unknown or already closed handle is ignored. The lock makes this wait for an exchange in
// progress, so a connection is not erased while it is being answered.
void HwmonSMCUserClient::closeService(SMCConnectionHandle connection)
{
    MutexLock lock(m_lock);
    m_connections.erase(connection);
}

// The times stored in watchdogFed and those compared with them all have to come from here, or
// their difference would mean nothing when Options supplies a clock.
std::chrono::steady_clock::time_point HwmonSMCUserClient::now() const
{
    return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
}

std::string HwmonSMCUserClient::unavailableReason() const
{
    MutexLock lock(m_lock);
    return m_unavailableReason;
}

std::optional<HwmonDeviceLocation> HwmonSMCUserClient::boundDevice() const
{
    MutexLock lock(m_lock);
    return m_bound;
}

// Returned as a copy, since another open may clear the list as soon as the lock is released.
std::vector<std::string> HwmonSMCUserClient::controlNotes() const
{
    MutexLock lock(m_lock);
    return m_notes;
}

// Failures come at two levels. A bad call, an unknown handle or a lost device is the SMCIOReturn,
// with the output left untouched; anything wrong with a key is a result code inside the reply, and
// the call itself returns success.
SMCIOReturn HwmonSMCUserClient::callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
    std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    if (selector != smcStructSelector || input.size() != SMCKeyData_t::byteSize
        || output.size() != SMCKeyData_t::byteSize)
        return SMCIOReturn::badArgument;
    MutexLock lock(m_lock);
    auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return SMCIOReturn::notOpen;
    // Once marked, the handle stays dead without another look at the files, even if the device
    // comes back in the meantime.
    if (it->second.gone)
        return SMCIOReturn::noDevice;

    // first<byteSize>() requires at least that many bytes, which the size check above guarantees.
    const SMCKeyData_t request = SMCKeyData_t::fromBytes(input.first<SMCKeyData_t::byteSize>());
    Answer answer = answerLocked(it->second, request);
    if (answer.gone) {
        // The module was unloaded or the device removed: this handle is
        // dead; a new open finds the device again wherever it is now.
        it->second.gone = true;
        return SMCIOReturn::noDevice;
    }
    const SMCKeyData_t::Bytes bytes = answer.reply.bytes();
    std::copy(bytes.begin(), bytes.end(), output.begin());
    return SMCIOReturn::success;
}

// Turns a file error into a reply. Presence is asked first because a vanished folder also gives
// ENOENT, which would otherwise pass for one missing key and leave the handle alive.
HwmonSMCUserClient::Answer HwmonSMCUserClient::failure(
    Connection& connection, const SMCKeyData_t& request, SysfsFileError error)
{
    if (!connection.device->isPresent())
        return Answer{replyTo(request, SMCResultCode::error), true};
    // The device is still there, so only this one file is missing.
    if (error.code == ENOENT)
        return Answer{replyTo(request, SMCResultCode::keyNotFound), false};
    return Answer{replyTo(request, resultForErrno(error.code)), false};
}

// Names the rule, size, type and writability for a key without reading any file. The sizes here
// have to match what readLocked puts into the reply, and writeLocked decodes the payload by the
// same size and type.
std::optional<HwmonSMCUserClient::KeySource> HwmonSMCUserClient::findKey(const Connection& connection, SMCKey key) const
{
    if (key == SMCKey::keyCount)
        return KeySource{Source::keyCount, 0, 4, ui32Type, false};
    if (key == SMCKey::fanCount)
        return KeySource{Source::fanCount, 0, 1, ui8Type, false};
    if (key == SMCKey::fanModeBitmask && !connection.fans.empty())
        return KeySource{Source::manualMask, 0, 2, ui16Type, true};
    for (int fan = 0; fan < static_cast<int>(connection.fans.size()); ++fan) {
        if (key == SMCKey::fanActualRPM(fan))
            return KeySource{Source::fanActual, fan, 4, fltType, false};
        if (key == SMCKey::fanMinRPM(fan))
            return KeySource{Source::fanMinimum, fan, 4, fltType, false};
        if (key == SMCKey::fanMaxRPM(fan))
            return KeySource{Source::fanMaximum, fan, 4, fltType, false};
        if (key == SMCKey::fanTargetRPM(fan))
            return KeySource{Source::fanTarget, fan, 4, fltType, true};
        if (key == SMCKey::fanMode(fan))
            return KeySource{Source::fanMode, fan, 1, ui8Type, true};
    }
    if (connection.temperatures.contains(key.rawValue()))
        return KeySource{Source::temperature, 0, 4, fltType, false};
    return std::nullopt;
}

// The order of the checks decides which error is seen: command, device, key, size, then
// writability. A write of the wrong size to a read-only key is therefore a size mismatch, not
// keyNotWritable.
HwmonSMCUserClient::Answer HwmonSMCUserClient::answerLocked(Connection& connection, const SMCKeyData_t& request)
{
    switch (static_cast<SMCCommand>(request.command)) {
    // Answered from the list made at open, so no file is touched and the device's presence is not
    // checked.
    case SMCCommand::keyAtIndex: {
        if (request.index >= connection.keys.size())
            return Answer{replyTo(request, SMCResultCode::keyIndexOutOfRange), false};
        SMCKeyData_t reply = replyTo(request, SMCResultCode::success);
        reply.key = connection.keys[request.index].rawValue();
        return Answer{reply, false};
    }
    case SMCCommand::keyInformation:
    case SMCCommand::readValue:
    case SMCCommand::writeValue:
        break;
    default:
        return Answer{replyTo(request, SMCResultCode::badArgument), false};
    }
    // Checked for keys that need no file too, such as the key count or a calibrated minimum;
    // otherwise they would go on answering for a device that is gone.
    if (!connection.device->isPresent())
        return Answer{replyTo(request, SMCResultCode::error), true};

    const auto source = findKey(connection, SMCKey::fromRawValue(request.key));
    if (!source)
        return Answer{replyTo(request, SMCResultCode::keyNotFound), false};
    // Comes before the size check so that a caller can ask for the size it has to send.
    if (request.command == static_cast<std::uint8_t>(SMCCommand::keyInformation)) {
        return Answer{keyInformationReply(request, source->dataSize, source->dataType, source->writable), false};
    }
    if (request.dataSize != source->dataSize)
        return Answer{replyTo(request, SMCResultCode::keySizeMismatch), false};
    if (request.command == static_cast<std::uint8_t>(SMCCommand::readValue))
        return readLocked(connection, request, *source);
    if (!source->writable)
        return Answer{replyTo(request, SMCResultCode::keyNotWritable), false};
    return writeLocked(connection, request, *source);
}

// The connection is not const because reads leave traces: speeds raise fastestSeenRPM, and a read
// of the mode may arm the watchdog again.
HwmonSMCUserClient::Answer HwmonSMCUserClient::readLocked(
    Connection& connection, const SMCKeyData_t& request, const KeySource& source)
{
    SMCKeyData_t reply = replyTo(request, SMCResultCode::success);
    HwmonDevice& device = *connection.device;
    const auto number = [&](double value) {
        putFloat(reply, static_cast<float>(value));
        return Answer{reply, false};
    };

    switch (source.source) {
    case Source::keyCount:
        putBigEndian(reply, connection.keys.size(), 4);
        return Answer{reply, false};
    case Source::fanCount:
        putBigEndian(reply, connection.fans.size(), 1);
        return Answer{reply, false};
    case Source::manualMask: {
        std::uint64_t mask = 0;
        // One unreadable fan fails the whole mask, as a cleared bit would claim that the fan is
        // automatic. Fans 0 and 2 manual give 1 + 4 = 5.
        for (std::size_t fan = 0; fan < connection.fans.size(); ++fan) {
            auto enable = device.readEnable(connection.fans[fan].pwm);
            if (!enable)
                return failure(connection, request, enable.error());
            if (*enable == 1)
                mask |= std::uint64_t{1} << fan;
        }
        putBigEndian(reply, mask, 2);
        return Answer{reply, false};
    }
    case Source::fanMode: {
        Fan& fan = connection.fans[static_cast<std::size_t>(source.fan)];
        auto enable = device.readEnable(fan.pwm);
        if (!enable)
            return failure(connection, request, enable.error());
        // This refresh depends on someone polling the mode; if the polling stops, the watchdog
        // runs out. With an interval of 120 seconds, a last feed 61 seconds ago arms it again and
        // one 60 seconds ago does not. Fans whose watchdog was never armed have no time here and
        // are passed over.
        if (*enable == 1 && fan.watchdogFed && now() - *fan.watchdogFed > std::chrono::seconds(watchdogSeconds) / 2) {
            // The time moves only when arming worked, so after a failure the next read of the mode
            // tries again.
            if (device.armWatchdog(watchdogSeconds))
                fan.watchdogFed = now();
        }
        // Only 1 counts as manual; any other value of the enable file reads as 0.
        putBigEndian(reply, *enable == 1 ? 1 : 0, 1);
        return Answer{reply, false};
    }
    case Source::fanActual: {
        Fan& fan = connection.fans[static_cast<std::size_t>(source.fan)];
        auto rpm = device.readRPM(fan.pwm);
        if (!rpm) {
            // A reading that is no number is handed on as one.
            if (rpm.error().code == EINVAL && device.isPresent())
                return number(std::numeric_limits<double>::quiet_NaN());
            return failure(connection, request, rpm.error());
        }
        // Kept for fanMaximum, which has no other source for a fan without a calibration.
        fan.fastestSeenRPM = std::max(fan.fastestSeenRPM, static_cast<double>(*rpm));
        return number(*rpm);
    }
    case Source::fanMinimum: {
        const Fan& fan = connection.fans[static_cast<std::size_t>(source.fan)];
        return number(fan.calibration ? fan.calibration->minRPM : uncalibratedMinimumRPM);
    }
    case Source::fanMaximum: {
        Fan& fan = connection.fans[static_cast<std::size_t>(source.fan)];
        if (fan.calibration)
            return number(fan.calibration->maxRPM);
        // A failed read is no error here; the fastest speed known so far still answers.
        if (auto rpm = device.readRPM(fan.pwm))
            fan.fastestSeenRPM = std::max(fan.fastestSeenRPM, static_cast<double>(*rpm));
        // Never below 2, so the range stays wider than its minimum of 1 even before the fan has
        // turned. Once 3200 has been read, the answer is 3200 until something faster is seen.
        return number(std::max(fan.fastestSeenRPM, uncalibratedMinimumRPM + 1));
    }
    case Source::fanTarget: {
        Fan& fan = connection.fans[static_cast<std::size_t>(source.fan)];
        auto enable = device.readEnable(fan.pwm);
        if (!enable)
            return failure(connection, request, enable.error());
        auto duty = device.readDuty(fan.pwm);
        if (!duty)
            return failure(connection, request, duty.error());
        // The written target holds only while the duty is still the one seen right after the
        // write. Without a read-back the optional is empty, equals no duty, and the calibration
        // answers instead.
        if (*enable == 1 && fan.targetRPM && fan.dutyReadBack == *duty)
            return number(*fan.targetRPM);
        if (*enable == 1 && fan.calibration)
            return number(fan.calibration->rpmForDuty(*duty));
        // An automatic fan, or a manual one with neither a matching target nor a calibration, has
        // no target to report. The read still succeeds, with a value that is no number.
        return number(std::numeric_limits<double>::quiet_NaN());
    }
    case Source::temperature: {
        // at() cannot throw: findKey found this same key in the map, under the same lock.
        const Temperature& temperature = connection.temperatures.at(request.key);
        auto celsius = temperature.device->readTemperature(temperature.number);
        if (!celsius) {
            // Only the bound device may end the handle. A lost GPU or CPU driver fails its own
            // temperature key and leaves the fans reachable.
            if (temperature.device == connection.device)
                return failure(connection, request, celsius.error());
            return Answer{replyTo(request, resultForErrno(celsius.error().code)), false};
        }
        return number(*celsius);
    }
    }
    return Answer{replyTo(request, SMCResultCode::error), false};
}

// Serves both the mode key and the mask. gone is only ever set to true here, so the caller has to
// start it as false and look at it as well as at the returned code.
std::uint8_t HwmonSMCUserClient::setManualLocked(Connection& connection, int fanIndex, bool manual, bool& gone)
{
    Fan& fan = connection.fans[static_cast<std::size_t>(fanIndex)];
    HwmonDevice& device = *connection.device;
    const auto code = [&](SysfsFileError error) -> std::uint8_t {
        if (!device.isPresent())
            gone = true;
        // EPERM is put down to the module's setting only if that was seen at open; otherwise it is
        // passed on as its own errno.
        if (error.code == EPERM && connection.controlDisabled)
            return SMCResultCode::fanControlDisabled;
        if (error.code == EROFS || error.code == EACCES)
            return SMCResultCode::fanFilesReadOnly;
        return resultForErrno(error.code);
    };
    if (!manual) {
        // Handing back is never refused: what this device took goes back,
        // with or without a calibration.
        fan.targetRPM.reset();
        // Forgotten before the hand-back is tried, so even if that fails no old target is reported
        // and reads of the mode stop feeding the watchdog.
        fan.dutyReadBack.reset();
        fan.watchdogFed.reset();
        if (auto back = device.handBack(fan.pwm); !back)
            return code(back.error());
        return SMCResultCode::success;
    }
    // Both refusals come before take(), so a fan that could not be driven is not taken from its
    // automatic control.
    if (connection.controlDisabled)
        return SMCResultCode::fanControlDisabled;
    if (!fan.calibration)
        return SMCResultCode::fanNotCalibrated;
    if (auto taken = device.take(fan.pwm); !taken)
        return code(taken.error());
    // The firmware's second failsafe while the fan is held; a watchdog that
    // cannot be armed leaves the helper's own.
    if (device.isThinkpad() && device.armWatchdog(watchdogSeconds))
        fan.watchdogFed = now();
    return SMCResultCode::success;
}

HwmonSMCUserClient::Answer HwmonSMCUserClient::writeLocked(
    Connection& connection, const SMCKeyData_t& request, const KeySource& source)
{
    const std::span<const std::uint8_t> payload(request.payload.data(), source.dataSize);
    // Integer keys are decoded to a float as well, so that one check and one value serve all three
    // writable keys.
    auto value = SMCCodec::decodeFloat(payload, smcDataTypeFromRawValueFourCC(source.dataType));
    // NaN and infinity stop here; the clamp, the integer cast and the duty lookup below rely on a
    // finite value.
    if (!value || !std::isfinite(*value))
        return Answer{replyTo(request, static_cast<std::uint8_t>(EINVAL)), false};
    bool gone = false;

    switch (source.source) {
    case Source::fanMode: {
        // Any nonzero mode takes the fan, so 2 acts like 1.
        const std::uint8_t result = setManualLocked(connection, source.fan, std::round(*value) != 0.0f, gone);
        return Answer{replyTo(request, result), gone};
    }
    case Source::manualMask: {
        // Every fan is tried whatever became of the others, so that clearing
        // the mask hands back every fan it can.
        const auto mask = static_cast<std::uint32_t>(std::clamp(*value, 0.0f, 65535.0f));
        std::uint8_t first = SMCResultCode::success;
        for (int fan = 0; fan < static_cast<int>(connection.fans.size()); ++fan) {
            const bool manual = ((mask >> std::min(fan, 7)) & 1u) != 0;
            // A fan already taken or already automatic is left as it is.
            if (manual == connection.device->isTaken(connection.fans[static_cast<std::size_t>(fan)].pwm))
                continue;
            const std::uint8_t result = setManualLocked(connection, fan, manual, gone);
            // With the device gone, the remaining fans cannot be reached either, so the loop ends
            // at once.
            if (gone)
                return Answer{replyTo(request, SMCResultCode::error), true};
            // Keeps the first failure and drops later ones. Fans already switched are not switched
            // back, so an error may mean that part of the mask took effect.
            if (first == SMCResultCode::success)
                first = result;
        }
        return Answer{replyTo(request, first), false};
    }
    case Source::fanTarget: {
        Fan& fan = connection.fans[static_cast<std::size_t>(source.fan)];
        if (connection.controlDisabled)
            return Answer{replyTo(request, SMCResultCode::fanControlDisabled), false};
        if (!fan.calibration)
            return Answer{replyTo(request, SMCResultCode::fanNotCalibrated), false};
        // A target below zero is looked up as 0 RPM.
        const int duty = fan.calibration->dutyForRPM(std::max(0.0, static_cast<double>(*value)));
        // The remembered target changes only after a successful write. After a failed one the old
        // target and read-back stay paired, and are still reported if the duty has not moved.
        if (auto written = connection.device->writeDuty(fan.pwm, duty); !written)
            return failure(connection, request, written.error());
        fan.targetRPM = static_cast<double>(*value);
        // A write of pwm1 while manual feeds thinkpad_acpi's watchdog.
        if (fan.watchdogFed)
            fan.watchdogFed = now();
        // Read again because the device may keep a coarser value than it was given; comparing
        // later reads with the duty sent would then never match.
        auto readBack = connection.device->readDuty(fan.pwm);
        // A failed read-back does not fail the write, which has already happened; it only makes
        // later reads of the target go through the calibration.
        fan.dutyReadBack = readBack ? std::optional<int>(*readBack) : std::nullopt;
        return Answer{replyTo(request, SMCResultCode::success), false};
    }
    // answerLocked has already refused these as not writable. They are spelled out instead of
    // using a default, so that a compiler can warn when a new Source is not handled.
    case Source::keyCount:
    case Source::fanCount:
    case Source::fanActual:
    case Source::fanMinimum:
    case Source::fanMaximum:
    case Source::temperature:
        break;
    }
    return Answer{replyTo(request, SMCResultCode::keyNotWritable), false};
}

} // namespace tavrix
