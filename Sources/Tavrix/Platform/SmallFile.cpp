#include "Tavrix/Platform/SmallFile.h"

#include "SMCBridge/Common/ReadAll.h"
#include "SMCBridge/Common/RetryOnInterrupt.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

std::optional<std::string> SmallFile::read(const std::filesystem::path& path, std::size_t limit)
{
    return readAt(AT_FDCWD, path.c_str(), limit);
}

std::optional<std::string> SmallFile::readAt(int directoryFd, const char* path, std::size_t limit)
{
    // Roots such as /sys may be fixture trees another program can write: a
    // FIFO there must not block the caller, and reads as nothing.
    const int fd =
        retryOnInterrupt([&] { return ::openat(directoryFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    auto contents = readAll(fd, limit);
    ::close(fd);
    if (!contents)
        return std::nullopt;
    return std::move(contents).value();
}

std::string SmallFile::readLine(const std::filesystem::path& path)
{
    std::string contents = read(path, 256).value_or(std::string());
    if (const auto end = contents.find('\n'); end != std::string::npos)
        contents.resize(end);
    return contents;
}

std::optional<std::string> SmallFile::readLink(const std::filesystem::path& path, int& error)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0) {
        error = errno;
        return std::nullopt;
    }
    error = 0;
    return std::string(target, static_cast<std::size_t>(length));
}

} // namespace tavrix
