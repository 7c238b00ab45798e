#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrix {

/// Reading the small text files of /sys and /proc: one open, one read.
struct SmallFile {
    /// The file's contents up to `limit` bytes, or absent when it cannot be
    /// read.
    static std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit = 4096);
    /// The same for `path` relative to an open directory (`AT_FDCWD` for
    /// the working directory): a tree read many times keeps its root open.
    static std::optional<std::string> readAt(int directoryFd, const char* path, std::size_t limit = 4096);
    /// The first line without its line end; empty when unreadable.
    static std::string readLine(const std::filesystem::path& path);
    /// Where a symbolic link points, or absent; `error` gets errno.
    static std::optional<std::string> readLink(const std::filesystem::path& path, int& error);
};

} // namespace tavrix
