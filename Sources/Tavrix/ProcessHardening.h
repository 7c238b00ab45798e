#pragma once

#include "SMCBridge/Result.h"

#include <string>

namespace tavrix {

/// Makes this process non-dumpable: no core dumps, no ptrace attach by the
/// same user, /proc/self owned by root. The helper accepts only clients that
/// are. Returns the system's reason on failure.
Result<void, std::string> makeProcessNonDumpable();

} // namespace tavrix
