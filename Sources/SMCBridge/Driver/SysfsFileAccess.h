#pragma once

/// @file
/// Reads and writes of attribute files under one directory, with the
/// kernel's errno on failure.

#include "SMCBridge/Common/Result.h"

#include <memory>
#include <string>
#include <string_view>

namespace tavrix {

/// A failed file operation: the errno the kernel gave (EIO, ENODEV, EINVAL,
/// EACCES, ENOENT, …).
struct SysfsFileError {
    int code = 0;
    friend bool operator==(SysfsFileError, SysfsFileError) = default;
};

/// Attribute files under a directory, as a kernel driver publishes them in
/// sysfs. Paths are relative to that directory. Backends: the files
/// themselves (`DirectorySysfsFileAccess`), and models or fault injectors in
/// tests. Implementations are safe to call from any thread.
class SysfsFileAccess {
public:
    /// Attribute files hold at most a page.
    static constexpr std::size_t maximumFileBytes = 4096;

    virtual ~SysfsFileAccess() = default;

    /// The file's contents, at most `maximumFileBytes`.
    virtual Result<std::string, SysfsFileError> readFile(std::string_view path) = 0;
    /// Replaces the file's contents with `text` in one write, as a shell's
    /// `echo text > file` does; a missing file is an error, never created.
    virtual Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) = 0;
    /// Whether the path exists; "" is the directory itself.
    virtual bool exists(std::string_view path) = 0;
    /// Whether this process may open the file for writing (permissions and
    /// read-only mounts), without writing it.
    virtual bool mayWrite(std::string_view path) = 0;

protected:
    SysfsFileAccess() = default;
    SysfsFileAccess(const SysfsFileAccess&) = delete;
    SysfsFileAccess& operator=(const SysfsFileAccess&) = delete;
};

/// The files of one directory of the file system.
class DirectorySysfsFileAccess final : public SysfsFileAccess {
public:
    explicit DirectorySysfsFileAccess(std::string directory);

    Result<std::string, SysfsFileError> readFile(std::string_view path) override;
    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override;
    bool exists(std::string_view path) override;
    bool mayWrite(std::string_view path) override;

    const std::string& directory() const noexcept { return m_directory; }

private:
    std::string fullPath(std::string_view path) const;

    const std::string m_directory;
};

} // namespace tavrix
