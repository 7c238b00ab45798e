#include "Tavrix/Core/PreferencesStore.h"

#include "SMCBridge/Common/ReadAll.h"
#include "SMCBridge/Common/RetryOnInterrupt.h"
#include "Tavrix/Platform/FileOutput.h"

#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

// A temporary file older than this belongs to a writer that died before its
// rename; younger ones may still be in flight.
constexpr auto staleTemporaryAge = std::chrono::minutes(1);

std::string temporaryPrefix(std::string_view key) { return "." + std::string(key) + ".tmp-"; }

PreferencesError failure(std::string_view what, std::string_view key, int error)
{
    return PreferencesError("Could not " + std::string(what) + " " + std::string(key) + ": " + std::strerror(error));
}

} // namespace

PreferencesStore::PreferencesStore(std::filesystem::path directory)
    : m_directory(std::move(directory))
{ }

std::optional<std::filesystem::path> PreferencesStore::defaultDirectory()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::filesystem::path(config) / "tavrix";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".config" / "tavrix";
    return std::nullopt;
}

bool PreferencesStore::isValidKey(std::string_view key)
{
    return !key.empty() && key.front() != '.' && key.find('/') == std::string_view::npos
        && key.find('\0') == std::string_view::npos;
}

std::optional<std::string> PreferencesStore::read(std::string_view key) const
{
    if (!isValidKey(key))
        return std::nullopt;
    const std::filesystem::path path = m_directory / std::string(key);
    // The folder is the user's: any program of theirs may have left a FIFO
    // or a device here. Opening without blocking and checking the type on
    // the open file keeps a FIFO from stopping the start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    std::optional<std::string> bytes;
    const bool known = ::fstat(fd, &info) == 0;
    if (known && !S_ISREG(info.st_mode)) {
        qWarning("Tavrix: %s is not a regular file; reading it as no value", path.c_str());
    } else if (known && static_cast<std::size_t>(info.st_size) > maximumValueBytes) {
        qWarning("Tavrix: %s is larger than %zu bytes; reading it as no value", path.c_str(), maximumValueBytes);
    } else if (known) {
        // One byte more than allowed tells a file that grew since the check.
        if (auto read = readAll(fd, maximumValueBytes + 1); read && read->size() <= maximumValueBytes)
            bytes = std::move(read).value();
    }
    ::close(fd);
    return bytes;
}

Result<void, PreferencesError> PreferencesStore::write(std::string_view key, std::string_view bytes) const
{
    auto staged = stage(key, bytes);
    if (!staged)
        return staged.error();
    auto committed = commit(std::move(staged).value());
    if (committed)
        removeStaleTemporaries(key);
    return committed;
}

Result<PreferencesStore::StagedWrite, PreferencesError> PreferencesStore::stage(
    std::string_view key, std::string_view bytes) const
{
    if (!isValidKey(key))
        return PreferencesError("Could not store a preference under the invalid key “" + std::string(key) + "”");
    if (const int error = makePrivateDirectories(m_directory); error != 0)
        return failure("create the folder for", key, error);

    std::string pattern = (m_directory / (temporaryPrefix(key) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return failure("store", key, errno);
    StagedWrite staged(std::filesystem::path(name.data()), m_directory / std::string(key), std::string(key));

    int error = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return failure("store", key, error); // `staged` removes the partial file
    return staged;
}

Result<void, PreferencesError> PreferencesStore::commit(StagedWrite staged) const
{
    if (::rename(staged.m_temporary.c_str(), staged.m_target.c_str()) != 0)
        return failure("store", staged.m_key, errno);
    staged.m_temporary.clear();

    // The rename itself is durable only once the directory is flushed.
    const int directory = ::open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)::fsync(directory); // the new value is in place either way
        ::close(directory);
    }
    return {};
}

void PreferencesStore::removeStaleTemporaries(std::string_view key) const
{
    const std::string prefix = temporaryPrefix(key);
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    std::filesystem::directory_iterator it(m_directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::error_code ignored;
        const auto modified = it->last_write_time(ignored);
        if (!ignored && now - modified > staleTemporaryAge)
            std::filesystem::remove(it->path(), ignored);
    }
}

PreferencesStore::StagedWrite::StagedWrite(
    std::filesystem::path temporary, std::filesystem::path target, std::string key)
    : m_temporary(std::move(temporary))
    , m_target(std::move(target))
    , m_key(std::move(key))
{ }

PreferencesStore::StagedWrite::StagedWrite(StagedWrite&& other) noexcept
    : m_temporary(std::exchange(other.m_temporary, {}))
    , m_target(std::move(other.m_target))
    , m_key(std::move(other.m_key))
{ }

PreferencesStore::StagedWrite::~StagedWrite()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

} // namespace tavrix
