#include "Tavrix/Core/HistoryFile.h"

#include "SMCBridge/Common/ReadAll.h"
#include "SMCBridge/Common/RetryOnInterrupt.h"
#include "Tavrix/Core/HistoryStore.h"
#include "Tavrix/Platform/FileOutput.h"

#include <QtGlobal>

#include <zlib.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrix {

namespace {

static_assert(std::endian::native == std::endian::little, "the history file is written little-endian as in memory");

template <class T>
void put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// A text after its length: one byte (`wide` false) or two.
void putText(std::string& out, std::string_view text, bool wide)
{
    text = text.substr(0, wide ? HistoryTexts::maximumBytes : UINT8_MAX);
    if (wide)
        put(out, static_cast<std::uint16_t>(text.size()));
    else
        put(out, static_cast<std::uint8_t>(text.size()));
    out.append(text);
}

// Reads little-endian fields from a record's payload; `ok` turns false on
// the first read past its end.
struct Reader {
    std::string_view bytes;
    bool ok = true;

    template <class T>
    T get()
    {
        T value{};
        if (bytes.size() < sizeof(T)) {
            ok = false;
            return value;
        }
        std::memcpy(&value, bytes.data(), sizeof(T));
        bytes.remove_prefix(sizeof(T));
        return value;
    }
    std::string_view text(bool wide)
    {
        const std::size_t size = wide ? get<std::uint16_t>() : get<std::uint8_t>();
        if (!ok || bytes.size() < size) {
            ok = false;
            return {};
        }
        const std::string_view text = bytes.substr(0, size);
        bytes.remove_prefix(size);
        return text;
    }
};

std::uint32_t checksum(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

constexpr std::size_t lengthBytes = sizeof(std::uint32_t);
constexpr std::size_t checksumBytes = sizeof(std::uint32_t);

// Whether `bytes` begin with a whole record: a length within the maximum,
// the payload, and its checksum.
bool startsWithRecord(std::string_view bytes)
{
    if (bytes.size() < lengthBytes + checksumBytes)
        return false;
    std::uint32_t payloadSize = 0;
    std::memcpy(&payloadSize, bytes.data(), lengthBytes);
    const std::size_t recordSize = lengthBytes + std::size_t{payloadSize} + checksumBytes;
    if (recordSize > HistoryFile::maximumRecordBytes || recordSize > bytes.size())
        return false;
    std::uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + recordSize - checksumBytes, checksumBytes);
    return stored == checksum(bytes.substr(0, recordSize - checksumBytes));
}

// Whether the damage that starts at `rest`, the first record that does not
// read, is a torn write: what a crash or a full disk leaves of the record
// being appended, which is the last. So it is when no whole record follows
// within it and it is no longer than one record: a record cut short, a last
// record whose checksum or length is damaged, zeros after it, zeros alone.
// A damaged record with a whole one after it is damage before the end.
bool isTornTail(std::string_view rest)
{
    if (rest.size() > HistoryFile::maximumRecordBytes)
        return false;
    for (std::size_t at = 1; at + lengthBytes + checksumBytes <= rest.size(); ++at)
        if (startsWithRecord(rest.substr(at)))
            return false;
    return true;
}

HistoryFileError failure(const char* what, const std::filesystem::path& path, int error)
{
    return HistoryFileError{std::string("Could not ") + what + " " + path.string() + ": " + std::strerror(error)};
}

} // namespace

std::optional<std::filesystem::path> HistoryFile::defaultDirectory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::filesystem::path(state) / "tavrix";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".local" / "state" / "tavrix";
    return std::nullopt;
}

HistoryFile::HistoryFile(std::filesystem::path directory)
    : m_directory(std::move(directory))
    , m_path(m_directory / std::string(fileName))
{ }

std::string HistoryFile::header()
{
    std::string out(magic);
    put(out, formatVersion);
    put(out, std::uint32_t{0}); // flags, none yet
    return out;
}

void HistoryFile::encode(const history::Minute& minute, const HistoryTexts& texts, std::string& out)
{
    std::string payload;
    payload.reserve(256);
    put(payload, minute.wallMilliseconds);
    put(payload, minute.samples);
    put(payload, minute.fanCount);
    put(payload, minute.flags);
    for (const history::Range& range : minute.values) {
        put(payload, range.minimum);
        put(payload, range.mean);
        put(payload, range.maximum);
    }
    putText(payload, rawValue(minute.profile), false);
    putText(payload, texts.text(minute.reasonText), true);
    putText(payload, texts.text(minute.statusText), true);

    const std::size_t start = out.size();
    put(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
    put(out, checksum(std::string_view(out).substr(start)));
}

HistoryFile::Decoded HistoryFile::decode(std::string_view bytes, HistoryTexts& texts)
{
    Decoded decoded;
    if (bytes.empty())
        return decoded;
    if (bytes.size() < headerBytes) {
        // A header cut short by a crash right after the file was made.
        decoded.ending = header().starts_with(bytes) ? Ending::tornTail : Ending::foreign;
        return decoded;
    }
    if (bytes.substr(0, headerBytes) != header()) {
        decoded.ending = Ending::foreign;
        return decoded;
    }
    std::size_t offset = headerBytes;
    decoded.goodBytes = offset;
    while (offset < bytes.size()) {
        const std::string_view rest = bytes.substr(offset);
        Reader length{rest};
        const std::uint32_t payloadSize = length.get<std::uint32_t>();
        const std::size_t recordSize = sizeof(std::uint32_t) + std::size_t{payloadSize} + sizeof(std::uint32_t);
        const auto damaged = [&] { decoded.ending = isTornTail(rest) ? Ending::tornTail : Ending::corrupt; };
        if (!length.ok || recordSize > maximumRecordBytes || recordSize > rest.size()) {
            damaged();
            return decoded;
        }
        const std::string_view checked = rest.substr(0, recordSize - sizeof(std::uint32_t));
        Reader trailer{rest.substr(recordSize - sizeof(std::uint32_t))};
        if (trailer.get<std::uint32_t>() != checksum(checked)) {
            damaged();
            return decoded;
        }

        Reader payload{checked.substr(sizeof(std::uint32_t))};
        history::Minute minute;
        minute.wallMilliseconds = payload.get<std::int64_t>();
        minute.samples = payload.get<std::uint16_t>();
        minute.fanCount = payload.get<std::uint8_t>();
        minute.flags = payload.get<std::uint8_t>();
        for (history::Range& range : minute.values) {
            range.minimum = payload.get<float>();
            range.mean = payload.get<float>();
            range.maximum = payload.get<float>();
        }
        const auto profile = thermalProfileFromRawValue(payload.text(false));
        const std::string_view reason = payload.text(true);
        const std::string_view status = payload.text(true);
        // A record whose checksum holds but whose fields do not is not ours.
        if (!payload.ok || !profile || minute.fanCount > history::maxFans) {
            decoded.ending = Ending::corrupt;
            return decoded;
        }
        minute.profile = *profile;
        minute.reasonText = texts.intern(reason);
        minute.statusText = texts.intern(status);
        decoded.minutes.push_back(minute);
        offset += recordSize;
        decoded.goodBytes = offset;
    }
    return decoded;
}

void HistoryFile::setAside(const char* why)
{
    const std::filesystem::path aside = m_path.string() + std::string(setAsideSuffix);
    if (::rename(m_path.c_str(), aside.c_str()) == 0)
        qWarning(
            "Tavrix: the history file %s %s; set aside as %s, starting a new one", m_path.c_str(), why, aside.c_str());
    else
        qWarning(
            "Tavrix: the history file %s %s and could not be set aside: %s", m_path.c_str(), why, std::strerror(errno));
}

HistoryFile::LoadReport HistoryFile::load(HistoryStore& store, WallTime now)
{
    LoadReport report;
    m_records = 0;
    // The folder is the user's: whatever is at the path is opened without
    // blocking (a FIFO would otherwise stop the start-up) and checked on the
    // open file.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return report; // no history yet (or none readable: the next append says why)
    struct stat info { };
    std::optional<std::string> bytes;
    const char* problem = nullptr;
    if (::fstat(fd, &info) != 0)
        problem = "cannot be examined";
    else if (!S_ISREG(info.st_mode))
        problem = "is not a regular file";
    else if (static_cast<std::size_t>(info.st_size) > maximumFileBytes)
        problem = "is too large";
    else if (auto read = readAll(fd, maximumFileBytes + 1); !read || read->size() > maximumFileBytes)
        problem = "cannot be read";
    else
        bytes = std::move(read).value();
    ::close(fd);
    if (problem) {
        setAside(problem);
        report.setAside = true;
        return report;
    }

    const Decoded decoded = decode(*bytes, store.texts());
    if (decoded.ending == Ending::foreign || decoded.ending == Ending::corrupt) {
        setAside(decoded.ending == Ending::foreign ? "is not a Tavrix history" : "is damaged");
        report.setAside = true;
        return report;
    }
    const std::int64_t nowMilliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    for (const history::Minute& minute : decoded.minutes) {
        if (minute.wallMilliseconds < nowMilliseconds - keptMilliseconds) {
            ++report.tooOld;
            continue;
        }
        store.addStoredMinute(minute);
        ++report.minutes;
    }
    m_records = decoded.minutes.size();
    if (decoded.ending == Ending::tornTail) {
        report.tornTailDropped = true;
        qWarning("Tavrix: the history file %s ended in an unfinished record (%zu bytes); dropped", m_path.c_str(),
            bytes->size() - decoded.goodBytes);
        if (::truncate(m_path.c_str(), static_cast<off_t>(decoded.goodBytes)) != 0)
            qWarning("Tavrix: could not cut the unfinished record off %s: %s", m_path.c_str(), std::strerror(errno));
    }
    if (report.tooOld > 0) {
        if (auto rewritten = rewrite(store.minutes(), store.texts()); !rewritten)
            qWarning("Tavrix: %s", rewritten.error().description.c_str());
    }
    return report;
}

Result<void, HistoryFileError> HistoryFile::append(const history::Minute& minute, const HistoryTexts& texts)
{
    if (const int error = makePrivateDirectories(m_directory); error != 0)
        return failure("create the folder for", m_path, error);
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0)
        return failure("open", m_path, errno);
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return HistoryFileError{"Could not write " + m_path.string() + ": not a regular file"};
    }
    std::string bytes;
    if (info.st_size == 0)
        bytes = header();
    encode(minute, texts, bytes);
    int error = 0;
    if (!writeAll(fd, bytes))
        error = errno != 0 ? errno : ENOSPC;
    else if (::fdatasync(fd) != 0)
        error = errno;
    if (error != 0) {
        // Whatever part reached the file goes again, so the next record
        // follows the last whole one.
        (void)::ftruncate(fd, info.st_size);
        ::close(fd);
        return failure("append to", m_path, error);
    }
    ::close(fd);
    if (info.st_size == 0)
        m_records = 0;
    ++m_records;
    return {};
}

Result<void, HistoryFileError> HistoryFile::rewrite(
    const HistoryRing<history::Minute>& minutes, const HistoryTexts& texts)
{
    if (const int error = makePrivateDirectories(m_directory); error != 0)
        return failure("create the folder for", m_path, error);
    std::string pattern = (m_directory / ".history.bin.tmp-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return failure("rewrite", m_path, errno);
    std::string bytes = header();
    bytes.reserve(headerBytes + minutes.size() * 200);
    for (std::size_t i = 0; i < minutes.size(); ++i)
        encode(minutes[i], texts, bytes);
    int error = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno != 0 ? errno : ENOSPC;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(name.data(), m_path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(name.data());
        return failure("rewrite", m_path, error);
    }
    const int directory = ::open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)::fsync(directory);
        ::close(directory);
    }
    m_records = minutes.size();
    return {};
}

} // namespace tavrix
