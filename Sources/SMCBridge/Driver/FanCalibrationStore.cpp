/*
 * Keeps the fan tables of each device in a JSON file of its own, named after the device's identity
 * and protected by a checksum against damage. Saving validates the tables, encodes them and
 * replaces the old file by a rename, so a reader sees either the old content or the new. Loading
 * checks the folder, then the opened file, then the content, and passes on tables only if all of
 * it holds. A missing folder or file counts as "nothing calibrated yet" and gives an empty list,
 * while content that is refused is moved aside.
 */
#include "SMCBridge/Driver/FanCalibrationStore.h"

#include "SMCBridge/Common/ReadAll.h"
#include "SMCBridge/Common/RetryOnInterrupt.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace {

using Error = FanCalibrationStoreError;
using Kind = FanCalibrationStoreError::Kind;
using json = nlohmann::json;

std::uint32_t crc32Of(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Always eight digits, padded with zeros: 0x1a becomes "0000001a". The ninth byte of the buffer
// holds the terminating zero.
std::string hex8(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The checksum covers the file's object without its "checksum" member, in
// the one form nlohmann's dump gives (members sorted, no spaces), so that
// it does not depend on how the file was laid out.
std::string checksumOf(const json& body) { return "crc32:" + hex8(crc32Of(body.dump())); }

json toJSON(const FanCalibration& table)
{
    // Each point becomes a pair with the duty first: duty 128 at 1400 RPM is written as
    // [128,1400]. `fromJSON` relies on that order.
    json points = json::array();
    for (const auto& point : table.points)
        points.push_back(json::array({point.duty, point.rpm}));
    return json{{"pwm", table.pwm}, {"stopDuty", table.stopDuty}, {"startDuty", table.startDuty},
        {"minRPM", table.minRPM}, {"maxRPM", table.maxRPM}, {"points", std::move(points)}};
}

// Gives nothing for a member that is absent, is not an integer (12.5 or "12") or lies outside
// ±1,000,000. The range is checked on the 64-bit value, so the narrowing to `int` cannot change
// it.
std::optional<int> intMember(const json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    const auto value = it->get<std::int64_t>();
    if (value < -1'000'000 || value > 1'000'000)
        return std::nullopt;
    return static_cast<int>(value);
}

// Checks shape and number ranges only; one bad point refuses the whole table. Whether the values
// fit together is left to `validationError`, which `decode` calls next.
std::optional<FanCalibration> fromJSON(const json& object)
{
    if (!object.is_object())
        return std::nullopt;
    FanCalibration table;
    const auto pwm = intMember(object, "pwm");
    const auto stopDuty = intMember(object, "stopDuty");
    const auto startDuty = intMember(object, "startDuty");
    const auto minRPM = intMember(object, "minRPM");
    const auto maxRPM = intMember(object, "maxRPM");
    const auto points = object.find("points");
    if (!pwm || !stopDuty || !startDuty || !minRPM || !maxRPM || points == object.end() || !points->is_array())
        return std::nullopt;
    table.pwm = *pwm;
    table.stopDuty = *stopDuty;
    table.startDuty = *startDuty;
    table.minRPM = *minRPM;
    table.maxRPM = *maxRPM;
    for (const auto& point : *points) {
        if (!point.is_array() || point.size() != 2 || !point[0].is_number_integer() || !point[1].is_number_integer())
            return std::nullopt;
        const auto duty = point[0].get<std::int64_t>();
        const auto rpm = point[1].get<std::int64_t>();
        if (duty < 0 || duty > 255 || rpm < 0 || rpm > 1'000'000)
            return std::nullopt;
        table.points.push_back({static_cast<int>(duty), static_cast<int>(rpm)});
    }
    return table;
}

Error damaged(std::string_view path, std::string_view why)
{
    return {Kind::damaged, "The calibration file " + std::string(path) + " is damaged (" + std::string(why) + ")."};
}

// Only root and the user this process runs as may have written what drives
// the fans.
std::optional<std::string> ownershipProblem(const struct stat& status, bool directory)
{
    // The type comes first, since owner and mode say little about something that is not the
    // expected kind of object.
    if (directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))
        return directory ? "is not a folder" : "is not a regular file";
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return "is owned by user " + std::to_string(status.st_uid) + ", not root";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "may be written by other users";
    return std::nullopt;
}

std::string errnoText(int code) { return std::strerror(code); }

// Owns one descriptor and closes it on every return path. A negative value, as a failed open
// gives, is held but not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            (void)::close(m_fd); // read-only or already synced: nothing to report
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return m_fd; }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor does not close it
    // a second time. `save` needs this to see the result of `close` itself.
    int release() noexcept { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

FanCalibrationStore::FanCalibrationStore(std::string directory)
    : m_directory(std::move(directory))
{ }

// Builds a file name that cannot leave the folder: characters other than ASCII letters, digits and
// '-' become '_', slashes and dots included. "a/b" and "a.b" both turn into "a_b", and names are
// cut at 96 characters, so the checksum of the whole, unchanged identity is appended to tell such
// cases apart. Changing any of this makes files already saved impossible to find.
std::string FanCalibrationStore::pathFor(std::string_view identity) const
{
    std::string name;
    for (const char c : identity.substr(0, 96)) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += safe ? c : '_';
    }
    return m_directory + "/" + name + "-" + hex8(crc32Of(identity)) + ".calibration";
}

std::string FanCalibrationStore::modeMemoryPathFor(std::string_view identity) const
{
    std::string path = pathFor(identity);
    // Cuts off the suffix that `pathFor` appended, so both files of a device share one stem. The
    // literal here must stay the same as the one there.
    path.resize(path.size() - std::string_view(".calibration").size());
    return path + ".modes";
}

std::string FanCalibrationStore::encode(std::string_view identity, const std::vector<FanCalibration>& tables)
{
    json fans = json::array();
    for (const auto& table : tables)
        fans.push_back(toJSON(table));
    json body{{"format", formatVersion}, {"identity", std::string(identity)}, {"fans", std::move(fans)}};
    // Computed before the member is added, since `decode` removes it again before comparing. The
    // indented `dump(1)` below is only the layout on disk and does not enter the checksum.
    const auto checksum = checksumOf(body);
    body["checksum"] = checksum;
    return body.dump(1) + "\n";
}

Result<std::vector<FanCalibration>, FanCalibrationStoreError> FanCalibrationStore::decode(
    std::string_view text, std::string_view identity, std::string_view path)
{
    // The last argument turns exceptions off, so malformed text yields a discarded value instead
    // of a throw.
    auto body = json::parse(text.begin(), text.end(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return damaged(path, "not a calibration file");
    const auto checksum = body.find("checksum");
    if (checksum == body.end() || !checksum->is_string())
        return damaged(path, "no checksum");
    // Copied out before the erase, which invalidates the iterator it is read through.
    const auto written = checksum->get<std::string>();
    body.erase("checksum");
    // Comes before the other members are looked at, so a file changed by accident is reported as
    // damaged rather than as having a strange format or a different owner.
    if (written != checksumOf(body))
        return damaged(path, "the checksum does not match");

    const auto format = intMember(body, "format");
    if (!format)
        return damaged(path, "no format number");
    if (*format != formatVersion)
        return Error{Kind::unsupportedFormat,
            "The calibration file " + std::string(path) + " has format " + std::to_string(*format)
                + ", which this version does not read."};
    const auto owner = body.find("identity");
    if (owner == body.end() || !owner->is_string())
        return damaged(path, "no device identity");
    // The name of the file already depends on the identity, but a file may have been copied or
    // renamed; tables measured on one device must not be applied to another.
    if (owner->get<std::string>() != identity)
        return Error{Kind::wrongIdentity,
            "The calibration file " + std::string(path) + " belongs to the device “" + owner->get<std::string>()
                + "”, not to “" + std::string(identity) + "”."};

    const auto fans = body.find("fans");
    if (fans == body.end() || !fans->is_array())
        return damaged(path, "no fan tables");
    std::vector<FanCalibration> tables;
    for (const auto& fan : *fans) {
        auto table = fromJSON(fan);
        if (!table)
            return damaged(path, "a fan table is incomplete");
        if (const auto problem = table->validationError())
            return damaged(path, "fan " + std::to_string(table->pwm) + ": " + *problem);
        // Callers can rely on each pwm number appearing at most once in the result.
        for (const auto& other : tables) {
            if (other.pwm == table->pwm)
                return damaged(path, "fan " + std::to_string(table->pwm) + " appears twice");
        }
        tables.push_back(std::move(*table));
    }
    return tables;
}

Result<std::vector<FanCalibration>, FanCalibrationStoreError> FanCalibrationStore::load(std::string_view identity) const
{
    const auto path = pathFor(identity);
    struct stat folder { };
    // The folder is checked as well as the file, because whoever may write to a folder can replace
    // the files in it, whatever their own permissions.
    if (::stat(m_directory.c_str(), &folder) != 0) {
        if (errno == ENOENT)
            return std::vector<FanCalibration>{};
        return Error{
            Kind::unreadable, "The calibration folder " + m_directory + " cannot be read: " + errnoText(errno) + "."};
    }
    if (const auto problem = ownershipProblem(folder, true))
        return Error{Kind::unsafeOwnership,
            "The calibration folder " + m_directory + " " + *problem + "; its files are not used."};

    // O_NOFOLLOW makes the open fail if the file itself is a symbolic link. O_NONBLOCK keeps the
    // open from hanging on a FIFO without a writer, which the check for a regular file then
    // refuses.
    FileDescriptor file(
        retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::vector<FanCalibration>{};
        return Error{Kind::unreadable, "The calibration file " + path + " cannot be read: " + errnoText(errno) + "."};
    }
    struct stat status { };
    // Asks about the open descriptor rather than the path, so the file that is checked is the very
    // one that is read, even if the name is given to another file meanwhile.
    if (::fstat(file.get(), &status) != 0)
        return Error{Kind::unreadable, "The calibration file " + path + " cannot be read: " + errnoText(errno) + "."};
    if (const auto problem = ownershipProblem(status, false))
        return Error{Kind::unsafeOwnership, "The calibration file " + path + " " + *problem + "; it is not used."};

    // One byte more than allowed is asked for, so that a file of exactly `maximumFileBytes` can be
    // told from a longer one without reading all of the latter.
    const auto text = readAll(file.get(), maximumFileBytes + 1);
    if (!text)
        return Error{
            Kind::unreadable, "The calibration file " + path + " cannot be read: " + errnoText(text.error()) + "."};
    auto tables = text->size() > maximumFileBytes
        ? Result<std::vector<FanCalibration>, Error>(damaged(path, "too long"))
        : decode(*text, identity, path);
    if (!tables && tables.error().kind != Kind::unsafeOwnership) {
        // Kept aside, so that it can be looked at and a new calibration can
        // be saved; where this process may not rename it, it stays refused.
        const auto aside = path + ".damaged";
        // A rename replaces an earlier file set aside under the same name, so only the latest is
        // kept. After it succeeds, the next `load` finds no file and gives an empty list; this
        // call still reports the error.
        if (::rename(path.c_str(), aside.c_str()) == 0)
            return Error{tables.error().kind, tables.error().message + " It was kept aside as " + aside + "."};
    }
    return tables;
}

Result<void, FanCalibrationStoreError> FanCalibrationStore::save(
    std::string_view identity, const std::vector<FanCalibration>& tables) const
{
    const auto failed = [](std::string text) { return Error{Kind::writeFailed, std::move(text)}; };
    if (identity.empty())
        return failed("A calibration needs the identity of its device.");
    // Tables are checked before anything is touched on disk, with the same `validationError` that
    // `decode` applies, so a table `load` would refuse for that reason is not written.
    for (const auto& table : tables) {
        if (const auto problem = table.validationError())
            return failed(
                "The calibration of fan " + std::to_string(table.pwm) + " cannot be saved: " + *problem + ".");
    }
    // An existing folder is fine, and whatever is there is checked next. Only the last part of the
    // path is created; a missing parent is an error.
    if (::mkdir(m_directory.c_str(), 0755) != 0 && errno != EEXIST)
        return failed("The calibration folder " + m_directory + " cannot be created: " + errnoText(errno) + ".");
    struct stat folder { };
    if (::stat(m_directory.c_str(), &folder) != 0)
        return failed("The calibration folder " + m_directory + " cannot be read: " + errnoText(errno) + ".");
    if (const auto problem = ownershipProblem(folder, true))
        return failed("The calibration folder " + m_directory + " " + *problem + "; nothing was saved.");

    const auto path = pathFor(identity);
    // The temporary file lies next to the target, hence on the same file system, which the rename
    // at the end needs in order to replace the old file in one step. `mkostemp` fills in the six
    // X's in place, so `temporary` afterwards holds the real name.
    std::string temporary = path + ".XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        return failed("The calibration file " + path + " cannot be written: " + errnoText(errno) + ".");
    // Takes the error code as a value, because the `unlink` inside may change `errno` before the
    // message is built.
    const auto discard = [&](int code) {
        (void)::unlink(temporary.c_str()); // the old file stays as it was
        return failed("The calibration file " + path + " cannot be written: " + errnoText(code) + ".");
    };
    // `mkostemp` creates the file for its owner alone (0600). With 0644 other users can read it,
    // yet it still passes the check for foreign write access in `ownershipProblem`.
    if (::fchmod(file.get(), 0644) != 0)
        return discard(errno);
    const auto text = encode(identity, tables);
    std::size_t written = 0;
    // A single `write` may take only part of the text, so the loop goes on from where the last one
    // ended.
    while (written < text.size()) {
        const auto n =
            retryOnInterrupt([&] { return ::write(file.get(), text.data() + written, text.size() - written); });
        if (n < 0)
            return discard(errno);
        written += static_cast<std::size_t>(n);
    }
    // The content has to reach the disk before the rename; otherwise a crash could leave the final
    // name on an empty or partial file.
    if (::fsync(file.get()) != 0)
        return discard(errno);
    if (::close(file.release()) != 0)
        return discard(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return discard(errno);
    // The rename itself lasts once the folder is on disk.
    FileDescriptor directory(::open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Failing to open or sync the folder is not reported as an error: by now the new file is in
    // place and complete.
    if (directory.get() >= 0)
        (void)::fsync(directory.get()); // the file is complete either way; only its name may be older after a crash
    return {};
}

} // namespace tavrix
