#include "SMCBridge/Driver/SysfsFileAccess.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <dirent.h>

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

Result<std::vector<int>, SysfsFileError> SysfsFileAccess::listNumberedFiles(
    std::string_view prefix, std::string_view suffix, int maximumNumber)
{
    auto names = listFolder("");
    if (!names)
        return std::move(names).error();
    std::vector<int> numbers;
    for (const std::string& entry : *names) {
        const std::string_view name = entry;
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.size() > 1 && digits.front() == '0')
            continue; // "temp01_label" is no name the kernel makes
        int number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc() || end != digits.data() + digits.size() || number < 0 || number > maximumNumber)
            continue;
        numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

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

Result<std::vector<std::string>, SysfsFileError> DirectorySysfsFileAccess::listFolder(std::string_view path)
{
    const int fd = openRetrying(fullPath(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return SysfsFileError{errno};
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        const int failure = errno;
        (void)::close(fd);
        return SysfsFileError{failure};
    }
    std::vector<std::string> names;
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            failure = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (names.size() == maximumFolderEntries) {
            failure = E2BIG;
            break;
        }
        names.emplace_back(entry->d_name);
    }
    (void)::closedir(folder);
    if (failure != 0)
        return SysfsFileError{failure};
    return names;
}

} // namespace tavrix
