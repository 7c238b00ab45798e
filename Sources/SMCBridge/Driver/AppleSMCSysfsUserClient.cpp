// One file for the applesmc backend, long as it is: every SMC key it serves
// is a rule over the driver's files (fan files, labelled sensors, the key
// cursor), and the rules share the file access and the cursor's lock.
#include "SMCBridge/Driver/AppleSMCSysfsUserClient.h"

#include "SMCBridge/Driver/SysfsKeyReplies.h"
#include "SMCBridge/Keys/SMCCodec.h"
#include "SMCBridge/Keys/SMCDataType.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavrix {

using namespace SysfsKeyReplies;

namespace {

// The kernel's fan speed files take values below 0x4000 (14 bits).
constexpr double maximumWritableRPM = 0x3FFF;
// Another process may move the shared cursor between our write and read.
constexpr int cursorAttempts = 3;

// The attribute's text without the newline the kernel adds; a key's name may
// end in a blank ("FS! "), so only the newline goes.
std::string_view withoutNewline(std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

std::string fanFile(int fanIndex, std::string_view suffix)
{
    return "fan" + std::to_string(fanIndex + 1) + "_" + std::string(suffix);
}

struct FanKeyFile {
    std::string_view keySuffix;
    std::string_view fileSuffix;
    bool writable;
    bool isMode;
};

// The per-fan keys and the files of fan N = index + 1 that hold them.
constexpr FanKeyFile fanKeyFiles[] = {
    {"Ac", "input", false, false},
    {"Mn", "min", true, false},
    {"Mx", "max", false, false},
    {"Sf", "safe", false, false},
    {"Tg", "output", true, false},
    {"Md", "manual", true, true},
};

// A failed open: the device gone is no service, any other failure an error.
SMCIOReturn openFailure(SysfsFileError error)
{
    if (error.code == ENOENT || error.code == ENODEV || error.code == ENXIO)
        return SMCIOReturn::notFound;
    return SMCIOReturn::error;
}

} // namespace

AppleSMCSysfsUserClient::AppleSMCSysfsUserClient(std::string_view sysfsRoot)
    : m_files(std::make_shared<DirectorySysfsFileAccess>(deviceDirectory(sysfsRoot)))
{ }

AppleSMCSysfsUserClient::AppleSMCSysfsUserClient(std::shared_ptr<SysfsFileAccess> files)
    : m_files(std::move(files))
{ }

std::string AppleSMCSysfsUserClient::deviceDirectory(std::string_view sysfsRoot)
{
    std::string directory(sysfsRoot);
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    directory += devicePath;
    return directory;
}

bool AppleSMCSysfsUserClient::deviceExists(std::string_view sysfsRoot)
{
    return DirectorySysfsFileAccess(deviceDirectory(sysfsRoot)).exists("");
}

Result<SMCConnectionHandle, SMCIOReturn> AppleSMCSysfsUserClient::openService(std::string_view serviceClass)
{
    if (serviceClass != smcServiceClass || !m_files)
        return SMCIOReturn::notFound;
    MutexLock lock(m_lock);
    // The device is there when it names itself as the kernel's driver does.
    auto name = m_files->readFile("name");
    if (!name || withoutNewline(*name) != "applesmc")
        return SMCIOReturn::notFound;

    Connection connection;
    // One listing says which numbered files there are, so the scans end
    // with the files, however these answer.
    auto fans = m_files->listNumberedFiles("fan", "_input", maximumFanCount);
    if (!fans)
        return openFailure(fans.error());
    // Fan i is fan<i+1>: the kernel numbers them from 1 without a gap.
    for (const int n : *fans)
        if (n == connection.fanCount + 1)
            ++connection.fanCount;
    auto labels = m_files->listNumberedFiles("temp", "_label");
    if (!labels)
        return openFailure(labels.error());
    for (const int n : *labels) {
        auto text = m_files->readFile("temp" + std::to_string(n) + "_label");
        if (!text) {
            if (text.error().code == ENOENT)
                continue; // gone since the listing
            // A sensor the kernel names but cannot tell: the open fails
            // rather than leave it out unseen; the next operation tries again.
            return openFailure(text.error());
        }
        const std::string_view key = withoutNewline(*text);
        if (key.size() == 4)
            connection.temperatureFiles.emplace(SMCKey(key), "temp" + std::to_string(n) + "_input");
    }
    // Only a process that may move the cursor (root) can enumerate keys.
    connection.cursorUsable = m_files->exists("key_at_index") && m_files->mayWrite("key_at_index");

    const SMCConnectionHandle handle = m_nextHandle++;
    if (m_nextHandle == 0)
        m_nextHandle = 1;
    m_connections.emplace(handle, std::move(connection));
    return handle;
}

void AppleSMCSysfsUserClient::closeService(SMCConnectionHandle connection)
{
    MutexLock lock(m_lock);
    m_connections.erase(connection);
}

SMCIOReturn AppleSMCSysfsUserClient::callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
    std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    if (selector != smcStructSelector || input.size() != SMCKeyData_t::byteSize
        || output.size() != SMCKeyData_t::byteSize)
        return SMCIOReturn::badArgument;
    MutexLock lock(m_lock);
    auto it = m_connections.find(connection);
    if (it == m_connections.end() || it->second.stale)
        return SMCIOReturn::notOpen;

    const SMCKeyData_t request = SMCKeyData_t::fromBytes(input.first<SMCKeyData_t::byteSize>());
    Answer answer = answerLocked(it->second, request);
    if (answer.stale) {
        // Module unloaded or device removed: this handle is dead, as after
        // sleep; with the device's folder gone the user learns it went away.
        it->second.stale = true;
        return m_files->exists("") ? SMCIOReturn::notOpen : SMCIOReturn::noDevice;
    }
    const SMCKeyData_t::Bytes bytes = answer.reply.bytes();
    std::copy(bytes.begin(), bytes.end(), output.begin());
    return SMCIOReturn::success;
}

AppleSMCSysfsUserClient::Answer AppleSMCSysfsUserClient::failureLocked(
    const SMCKeyData_t& request, SysfsFileError error)
{
    if (error.code == ENODEV || error.code == ENXIO)
        return Answer{replyTo(request, SMCResultCode::error), true};
    if (error.code == ENOENT) {
        // A file gone with its whole device is a removed device; a single
        // missing file is a key this SMC does not have.
        if (!m_files->exists(""))
            return Answer{replyTo(request, SMCResultCode::error), true};
        return Answer{replyTo(request, SMCResultCode::keyNotFound), false};
    }
    return Answer{replyTo(request, resultForErrno(error.code)), false};
}

AppleSMCSysfsUserClient::Answer AppleSMCSysfsUserClient::answerLocked(
    Connection& connection, const SMCKeyData_t& request)
{
    switch (static_cast<SMCCommand>(request.command)) {
    case SMCCommand::keyAtIndex:
        return keyAtIndexLocked(connection, request);
    case SMCCommand::keyInformation:
    case SMCCommand::readValue:
    case SMCCommand::writeValue:
        break;
    default:
        return Answer{replyTo(request, SMCResultCode::badArgument), false};
    }

    auto source = findKeyLocked(connection, request);
    if (!source)
        return std::move(source).error();
    if (request.command == static_cast<std::uint8_t>(SMCCommand::keyInformation)) {
        return Answer{keyInformationReply(request, source->dataSize, source->dataType, source->writable), false};
    }
    if (request.dataSize != source->dataSize)
        return Answer{replyTo(request, SMCResultCode::keySizeMismatch), false};
    if (request.command == static_cast<std::uint8_t>(SMCCommand::readValue))
        return readValueLocked(connection, request, *source);
    if (!source->writable)
        return Answer{replyTo(request, SMCResultCode::keyNotWritable), false};
    return writeValueLocked(connection, request, *source);
}

Result<AppleSMCSysfsUserClient::KeySource, AppleSMCSysfsUserClient::Answer> AppleSMCSysfsUserClient::findKeyLocked(
    Connection& connection, const SMCKeyData_t& request)
{
    const SMCKey key = SMCKey::fromRawValue(request.key);
    const Answer notFound{replyTo(request, SMCResultCode::keyNotFound), false};
    const auto present = [&](const std::string& path) -> Result<bool, Answer> {
        if (m_files->exists(path))
            return true;
        if (!m_files->exists(""))
            return Answer{replyTo(request, SMCResultCode::error), true};
        return false;
    };

    if (key == SMCKey::fanDiagnosticLock)
        return notFound;
    if (key == SMCKey::fanCount)
        return KeySource{Source::fanCount, {}, 1, ui8Type, false, 0};
    if (key == SMCKey::keyCount) {
        // Without the cursor the count would invite an enumeration that
        // cannot happen; the driver then probes its known keys instead.
        if (!connection.cursorUsable)
            return notFound;
        return KeySource{Source::keyCount, "key_count", 4, ui32Type, false, 0};
    }
    if (key == SMCKey::fanModeBitmask) {
        if (connection.fanCount == 0)
            return notFound;
        return KeySource{Source::manualMask, {}, 2, ui16Type, true, 0};
    }
    for (int fan = 0; fan < connection.fanCount; ++fan) {
        for (const FanKeyFile& file : fanKeyFiles) {
            if (key != SMCKey("F" + std::to_string(fan) + std::string(file.keySuffix)))
                continue;
            std::string path = fanFile(fan, file.fileSuffix);
            auto exists = present(path);
            if (!exists)
                return std::move(exists).error();
            if (!*exists)
                return notFound;
            if (file.isMode)
                return KeySource{Source::fanMode, std::move(path), 1, ui8Type, true, 0};
            return KeySource{Source::fanSpeed, std::move(path), 4, fltType, file.writable, 0};
        }
    }
    if (auto it = connection.temperatureFiles.find(key); it != connection.temperatureFiles.end())
        return KeySource{Source::temperature, it->second, 4, fltType, false, 0};

    if (!connection.cursorUsable)
        return notFound;
    auto index = findCursorIndexLocked(connection, key);
    if (!index)
        return failureLocked(request, index.error());
    CursorEntry& entry = connection.cursorEntries[*index];
    if (!entry.dataSize) {
        auto length = readAtCursorLocked(*index, "key_at_index_data_length");
        if (!length)
            return failureLocked(request, length.error());
        const auto size = parseInteger(*length);
        if (!size || *size < 0 || *size > static_cast<long long>(SMCKeyData_t::payloadCapacity))
            return Answer{replyTo(request, SMCResultCode::error), false};
        entry.dataSize = static_cast<std::uint32_t>(*size);
    }
    if (!entry.dataType) {
        auto type = readAtCursorLocked(*index, "key_at_index_type");
        if (!type)
            return failureLocked(request, type.error());
        entry.dataType = typeCode(withoutNewline(*type));
    }
    return KeySource{Source::cursor, {}, *entry.dataSize, *entry.dataType, false, *index};
}

AppleSMCSysfsUserClient::Answer AppleSMCSysfsUserClient::readValueLocked(
    Connection& connection, const SMCKeyData_t& request, const KeySource& source)
{
    SMCKeyData_t reply = replyTo(request, SMCResultCode::success);
    const auto readInteger = [&](const std::string& path) -> Result<std::optional<long long>, SysfsFileError> {
        auto text = m_files->readFile(path);
        if (!text)
            return std::move(text).error();
        return parseInteger(*text);
    };
    const Answer notANumber{replyTo(request, static_cast<std::uint8_t>(EINVAL)), false};

    switch (source.source) {
    case Source::fanCount:
        putBigEndian(reply, static_cast<std::uint64_t>(connection.fanCount), 1);
        return Answer{reply, false};
    case Source::keyCount: {
        auto count = readInteger(source.path);
        if (!count)
            return failureLocked(request, count.error());
        if (!*count || **count < 0 || **count > 0xFFFFFFFFLL)
            return notANumber;
        putBigEndian(reply, static_cast<std::uint64_t>(**count), 4);
        return Answer{reply, false};
    }
    case Source::manualMask: {
        std::uint64_t mask = 0;
        for (int fan = 0; fan < connection.fanCount; ++fan) {
            auto manual = readInteger(fanFile(fan, "manual"));
            if (!manual)
                return failureLocked(request, manual.error());
            if (!*manual)
                return notANumber;
            if (**manual != 0)
                mask |= std::uint64_t{1} << fan;
        }
        putBigEndian(reply, mask, 2);
        return Answer{reply, false};
    }
    case Source::fanMode: {
        auto manual = readInteger(source.path);
        if (!manual)
            return failureLocked(request, manual.error());
        if (!*manual)
            return notANumber;
        putBigEndian(reply, **manual != 0 ? 1 : 0, 1);
        return Answer{reply, false};
    }
    case Source::fanSpeed:
    case Source::temperature: {
        auto value = readInteger(source.path);
        if (!value)
            return failureLocked(request, value.error());
        // A value that is no number is handed on as one, so the reading is
        // judged invalid where readings are judged.
        float number = std::numeric_limits<float>::quiet_NaN();
        if (*value)
            number = source.source == Source::temperature ? static_cast<float>(static_cast<double>(**value) / 1000.0)
                                                          : static_cast<float>(**value);
        putFloat(reply, number);
        return Answer{reply, false};
    }
    case Source::cursor: {
        auto data = readAtCursorLocked(source.cursorIndex, "key_at_index_data");
        if (!data)
            return failureLocked(request, data.error());
        if (data->size() != source.dataSize)
            return Answer{replyTo(request, SMCResultCode::keySizeMismatch), false};
        std::copy(data->begin(), data->end(), reply.payload.begin());
        return Answer{reply, false};
    }
    }
    return Answer{replyTo(request, SMCResultCode::error), false};
}

AppleSMCSysfsUserClient::Answer AppleSMCSysfsUserClient::writeValueLocked(
    Connection& connection, const SMCKeyData_t& request, const KeySource& source)
{
    const std::span<const std::uint8_t> payload(request.payload.data(), source.dataSize);
    auto value = SMCCodec::decodeFloat(payload, smcDataTypeFromRawValueFourCC(source.dataType));
    if (!value || !std::isfinite(*value))
        return Answer{replyTo(request, static_cast<std::uint8_t>(EINVAL)), false};
    const SMCKeyData_t success = replyTo(request, SMCResultCode::success);

    switch (source.source) {
    case Source::fanSpeed: {
        const double rpm = std::clamp(std::round(static_cast<double>(*value)), 0.0, maximumWritableRPM);
        if (auto written = m_files->writeFile(source.path, std::to_string(static_cast<int>(rpm)) + "\n"); !written)
            return failureLocked(request, written.error());
        return Answer{success, false};
    }
    case Source::fanMode: {
        const bool manual = std::round(*value) != 0.0f;
        if (auto written = m_files->writeFile(source.path, manual ? "1\n" : "0\n"); !written)
            return failureLocked(request, written.error());
        return Answer{success, false};
    }
    case Source::manualMask: {
        // Every fan's flag is written even when another one fails, so that
        // clearing the mask hands back every fan it can.
        const auto mask = static_cast<std::uint32_t>(std::clamp(*value, 0.0f, 65535.0f));
        std::optional<Answer> firstFailure;
        for (int fan = 0; fan < connection.fanCount; ++fan) {
            const bool manual = ((mask >> fan) & 1u) != 0;
            if (auto written = m_files->writeFile(fanFile(fan, "manual"), manual ? "1\n" : "0\n"); !written) {
                Answer failure = failureLocked(request, written.error());
                if (failure.stale)
                    return failure;
                if (!firstFailure)
                    firstFailure = failure;
            }
        }
        return firstFailure.value_or(Answer{success, false});
    }
    case Source::keyCount:
    case Source::fanCount:
    case Source::temperature:
    case Source::cursor:
        break;
    }
    return Answer{replyTo(request, SMCResultCode::keyNotWritable), false};
}

AppleSMCSysfsUserClient::Answer AppleSMCSysfsUserClient::keyAtIndexLocked(
    Connection& connection, const SMCKeyData_t& request)
{
    if (!connection.cursorUsable)
        return Answer{replyTo(request, static_cast<std::uint8_t>(EACCES)), false};
    auto count = cursorKeyCountLocked();
    if (!count)
        return failureLocked(request, count.error());
    if (request.index >= *count)
        return Answer{replyTo(request, SMCResultCode::keyIndexOutOfRange), false};
    auto name = cursorNameLocked(connection, request.index);
    if (!name)
        return failureLocked(request, name.error());
    SMCKeyData_t reply = replyTo(request, SMCResultCode::success);
    reply.key = SMCKey(*name).rawValue();
    return Answer{reply, false};
}

Result<std::uint32_t, SysfsFileError> AppleSMCSysfsUserClient::cursorKeyCountLocked()
{
    auto text = m_files->readFile("key_count");
    if (!text)
        return std::move(text).error();
    const auto count = parseInteger(*text);
    if (!count || *count < 0 || *count > 0xFFFFFFFFLL)
        return SysfsFileError{EINVAL};
    return static_cast<std::uint32_t>(*count);
}

Result<std::string, SysfsFileError> AppleSMCSysfsUserClient::readAtCursorLocked(
    std::uint32_t index, std::string_view file)
{
    const std::string position = std::to_string(index);
    for (int attempt = 0; attempt < cursorAttempts; ++attempt) {
        if (auto moved = m_files->writeFile("key_at_index", position + "\n"); !moved)
            return std::move(moved).error();
        auto text = m_files->readFile(file);
        if (!text)
            return std::move(text).error();
        // The cursor is one for the whole system: the read counts only if
        // nobody moved it meanwhile.
        auto now = m_files->readFile("key_at_index");
        if (!now)
            return std::move(now).error();
        if (parseInteger(*now) == static_cast<long long>(index))
            return text;
    }
    return SysfsFileError{EBUSY};
}

Result<std::string, SysfsFileError> AppleSMCSysfsUserClient::cursorNameLocked(
    Connection& connection, std::uint32_t index)
{
    if (auto it = connection.cursorEntries.find(index); it != connection.cursorEntries.end())
        return it->second.name;
    auto text = readAtCursorLocked(index, "key_at_index_name");
    if (!text)
        return std::move(text).error();
    const std::string name(withoutNewline(*text));
    if (name.size() != 4)
        return SysfsFileError{EINVAL};
    connection.cursorEntries[index].name = name;
    return name;
}

Result<std::uint32_t, SysfsFileError> AppleSMCSysfsUserClient::findCursorIndexLocked(Connection& connection, SMCKey key)
{
    // The kernel keeps the keys in the SMC's order, ascending by code: a
    // binary search, as the driver itself looks keys up.
    auto count = cursorKeyCountLocked();
    if (!count)
        return std::move(count).error();
    std::uint32_t begin = 0;
    std::uint32_t end = *count;
    while (begin != end) {
        const std::uint32_t middle = begin + (end - begin) / 2;
        auto name = cursorNameLocked(connection, middle);
        if (!name)
            return std::move(name).error();
        if (SMCKey(*name).rawValue() < key.rawValue())
            begin = middle + 1;
        else
            end = middle;
    }
    if (begin < *count) {
        auto name = cursorNameLocked(connection, begin);
        if (!name)
            return std::move(name).error();
        if (SMCKey(*name) == key)
            return begin;
    }
    return SysfsFileError{ENOENT};
}

} // namespace tavrix
