#pragma once

#include "SMCBridge/Common/Result.h"

#include <string>

namespace tavrix {

/// Makes this process non-dumpable: no core dumps, no ptrace attach by the
/// same user, /proc/self owned by root. The helper accepts only clients that
/// are. Returns the system's reason on failure.
Result<void, std::string> makeProcessNonDumpable();

/// The variables with which Qt would load code from places of the caller's
/// choosing (plugins, QML imports).
inline constexpr const char* codeLoadingVariables[] = {
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML_IMPORT_PATH", "QML2_IMPORT_PATH"};

/// Removes `codeLoadingVariables` from this process's environment. The
/// installed application runs set-group-id with the group the helper
/// trusts, so it calls this before Qt starts: nobody else's code may run
/// with that group.
void removeCodeLoadingVariables();

/// Whether this process runs with a group other than its real one (it was
/// started from a set-group-id executable).
bool isSetGroupIDProcess();

} // namespace tavrix
