#pragma once

/// @file
/// Reads and writes of attribute files under one directory, with the
/// kernel's errno on failure.

#include "SMCBridge/Common/Result.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    /// A driver's folder holds a few hundred entries; a listing of more
    /// fails with E2BIG rather than take time and memory without end.
    static constexpr std::size_t maximumFolderEntries = 4096;
    /// Numbered files beyond this number are not the kernel's and are left
    /// out of `listNumberedFiles`.
    static constexpr int maximumFileNumber = 1023;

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
    /// The names of the entries of the folder `path` ("" is the directory
    /// itself), without "." and "..", in no particular order; more than
    /// `maximumFolderEntries` of them is E2BIG.
    virtual Result<std::vector<std::string>, SysfsFileError> listFolder(std::string_view path) = 0;

    /// The numbers N, ascending, for which `<prefix>N<suffix>` names an entry
    /// of the directory, from one listing of it: N written in decimal as the
    /// kernel writes it (no sign, no leading zero) and at most
    /// `maximumNumber`. This is how a scan of numbered files (`fanN_input`,
    /// `tempN_label`, `pwmN`) learns which exist, so that it ends with the
    /// files however they answer. The listing's error when it fails.
    Result<std::vector<int>, SysfsFileError> listNumberedFiles(
        std::string_view prefix, std::string_view suffix, int maximumNumber = maximumFileNumber);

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
    Result<std::vector<std::string>, SysfsFileError> listFolder(std::string_view path) override;

    const std::string& directory() const noexcept { return m_directory; }

private:
    std::string fullPath(std::string_view path) const;

    const std::string m_directory;
};

} // namespace tavrix
