#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

/// Whether the helper is registered with the service manager and may run.
enum class HelperRegistrationState : std::uint8_t {
    notRegistered,    ///< "notRegistered": not registered (unit disabled)
    enabled,          ///< "enabled": registered and allowed to run
    requiresApproval, ///< "requiresApproval": registered, but an administrator must allow it (unit masked)
    notFound,         ///< "notFound": the service could not be found (no such unit)
    unknown,          ///< "unknown": any other status
};

std::string_view rawValue(HelperRegistrationState state) noexcept;
std::optional<HelperRegistrationState> helperRegistrationStateFromRawValue(std::string_view text) noexcept;

/// The state for a service-management status number: 0 to 3 are the first
/// four cases in order, anything else is `unknown`.
HelperRegistrationState helperRegistrationStateFromStatus(long long status) noexcept;

/// The state for a systemd unit file state ("enabled", "disabled",
/// "masked" or "masked-runtime", …); every state without a meaning here is
/// `unknown`.
HelperRegistrationState helperRegistrationStateFromUnitFileState(std::string_view unitFileState) noexcept;

} // namespace tavrix
