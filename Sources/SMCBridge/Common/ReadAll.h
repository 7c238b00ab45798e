#pragma once

/// @file
/// The one bounded read of a whole file.

#include "SMCBridge/Common/Result.h"

#include <cstddef>
#include <string>

namespace tavrix {

/// Reads `fd` from its current position until the end of the file or until
/// `limit` bytes, whichever comes first; the bytes, or the `errno` value of
/// the read that failed (`EISDIR` for a directory).
///
/// A file longer than `limit` gives its first `limit` bytes. A caller that
/// refuses such files reads `limit + 1` and refuses when it got that many:
/// an endless file (a device, a pipe that never closes) then costs one byte
/// more than the limit, never more.
Result<std::string, int> readAll(int fd, std::size_t limit);

} // namespace tavrix
