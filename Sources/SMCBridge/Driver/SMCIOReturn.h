#pragma once

/// @file
/// Statuses of the SMC user client, in the platform's style.

#include <cstdint>

namespace tavrix {

/// The status of a user-client call (the platform's IOReturn): 0 is success,
/// everything else a failure. The values are the platform's, so a status
/// printed in an error message means the same thing everywhere.
struct SMCIOReturn {
    std::int32_t value = 0;

    constexpr bool isSuccess() const noexcept { return value == 0; }

    static const SMCIOReturn success;       ///< 0
    static const SMCIOReturn error;         ///< 0xE00002BC: unspecified failure
    static const SMCIOReturn noDevice;      ///< 0xE00002C0: the service is gone
    static const SMCIOReturn notPrivileged; ///< 0xE00002C1: the caller may not do this
    static const SMCIOReturn badArgument;   ///< 0xE00002C2: wrong selector or sizes
    static const SMCIOReturn unsupported;   ///< 0xE00002C7
    static const SMCIOReturn notOpen;       ///< 0xE00002CD: the handle was invalidated (sleep)
    static const SMCIOReturn timeout;       ///< 0xE00002D6
    static const SMCIOReturn notFound;      ///< 0xE00002F0: no such service

    friend constexpr bool operator==(SMCIOReturn, SMCIOReturn) = default;
};

namespace detail {
constexpr std::int32_t ioReturnCode(std::uint32_t code) noexcept { return static_cast<std::int32_t>(code); }
} // namespace detail

inline constexpr SMCIOReturn SMCIOReturn::success{0};
inline constexpr SMCIOReturn SMCIOReturn::error{detail::ioReturnCode(0xE00002BCu)};
inline constexpr SMCIOReturn SMCIOReturn::noDevice{detail::ioReturnCode(0xE00002C0u)};
inline constexpr SMCIOReturn SMCIOReturn::notPrivileged{detail::ioReturnCode(0xE00002C1u)};
inline constexpr SMCIOReturn SMCIOReturn::badArgument{detail::ioReturnCode(0xE00002C2u)};
inline constexpr SMCIOReturn SMCIOReturn::unsupported{detail::ioReturnCode(0xE00002C7u)};
inline constexpr SMCIOReturn SMCIOReturn::notOpen{detail::ioReturnCode(0xE00002CDu)};
inline constexpr SMCIOReturn SMCIOReturn::timeout{detail::ioReturnCode(0xE00002D6u)};
inline constexpr SMCIOReturn SMCIOReturn::notFound{detail::ioReturnCode(0xE00002F0u)};

} // namespace tavrix
