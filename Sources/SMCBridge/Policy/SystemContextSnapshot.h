#pragma once

/// @file
/// The machine's situation at one moment, as automatic switching sees it.

#include "SMCBridge/Policy/LidState.h"
#include "SMCBridge/Policy/PowerSourceState.h"

#include <optional>
#include <string>
#include <unordered_set>

namespace tavrix {

struct SystemContextSnapshot {
    PowerSourceState powerSource;
    LidState lidState;
    std::optional<std::string> frontmostBundleID;     ///< the frontmost application's id, if known
    std::unordered_set<std::string> runningBundleIDs; ///< ids of the running applications

    friend bool operator==(const SystemContextSnapshot&, const SystemContextSnapshot&) = default;
};

} // namespace tavrix
