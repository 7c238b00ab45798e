#include "SMCBridge/Driver/SysfsFileAccess.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace {

int openRetrying(const std::string& path, int flags)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

DirectorySysfsFileAccess::DirectorySysfsFileAccess(std::string directory)
    : m_directory(std::move(directory))
{ }

std::string DirectorySysfsFileAccess::fullPath(std::string_view path) const
{
    if (path.empty())
        return m_directory;
    std::string full = m_directory;
    full += '/';
    full += path;
    return full;
}

Result<std::string, SysfsFileError> DirectorySysfsFileAccess::readFile(std::string_view path)
{
    const int fd = openRetrying(fullPath(path), O_RDONLY);
    if (fd < 0)
        return SysfsFileError{errno};
    // An attribute answers in one read; reading on until the end also serves
    // plain files that stand in for attributes.
    std::string text;
    char buffer[maximumFileBytes];
    int failure = 0;
    while (text.size() < maximumFileBytes) {
        const ssize_t got = ::read(fd, buffer, maximumFileBytes - text.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    (void)::close(fd); // read-only: nothing is lost by a failed close
    if (failure != 0)
        return SysfsFileError{failure};
    return text;
}

Result<void, SysfsFileError> DirectorySysfsFileAccess::writeFile(std::string_view path, std::string_view text)
{
    // O_TRUNC as a shell's redirection uses it: sysfs ignores it, a plain
    // file is left holding exactly the new value.
    const int fd = openRetrying(fullPath(path), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return SysfsFileError{errno};
    // A sysfs attribute takes its value in one write; its store routine's
    // error is the write's errno.
    ssize_t written = -1;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    int failure = written < 0 ? errno : (static_cast<std::size_t>(written) != text.size() ? EIO : 0);
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure != 0)
        return SysfsFileError{failure};
    return {};
}

bool DirectorySysfsFileAccess::exists(std::string_view path)
{
    struct stat status { };
    return ::stat(fullPath(path).c_str(), &status) == 0;
}

bool DirectorySysfsFileAccess::mayWrite(std::string_view path)
{
    // The effective ids decide, as they do for open(); a read-only mount
    // (the helper's sandbox) answers EROFS.
    return ::faccessat(AT_FDCWD, fullPath(path).c_str(), W_OK, AT_EACCESS) == 0;
}

} // namespace tavrix
