#pragma once

#include <filesystem>
#include <string_view>

namespace tavrix {

/// Writes all of `bytes` to `fd`, retrying interrupted writes; false (with
/// errno set) on an error or a write that makes no progress.
bool writeAll(int fd, std::string_view bytes);

/// Creates `directory` and every missing parent, each private to the user
/// (0700); 0, or the errno of the step that failed (ENOTDIR when the path
/// exists and is no folder).
int makePrivateDirectories(const std::filesystem::path& directory);

} // namespace tavrix
