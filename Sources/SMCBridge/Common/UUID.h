#pragma once

/// @file
/// 128-bit identifiers of curve points and switching rules.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

/// A 128-bit universally unique identifier.
///
/// Written as 36 characters of upper-case hexadecimal in the groups
/// 8-4-4-4-12 ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); read back in either
/// letter case. Any other text is not a UUID.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    /// The nil UUID (all zero). Useful only as a placeholder.
    constexpr UUID() noexcept = default;
    constexpr explicit UUID(const Bytes& bytes) noexcept
        : m_bytes(bytes)
    { }

    /// A fresh random (version 4, RFC 4122 variant) UUID from the kernel's
    /// random source.
    static UUID random();

    /// Parses the hyphenated form in either letter case; absent for anything
    /// else (wrong length, misplaced hyphens, non-hex digits, braces, blanks).
    static std::optional<UUID> fromString(std::string_view text) noexcept;

    /// The hyphenated upper-case form.
    std::string uuidString() const;

    constexpr const Bytes& bytes() const noexcept { return m_bytes; }

    friend constexpr bool operator==(const UUID&, const UUID&) = default;
    friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes m_bytes{};
};

} // namespace tavrix

template <>
struct std::hash<tavrix::UUID> {
    std::size_t operator()(const tavrix::UUID& uuid) const noexcept
    {
        // Random UUIDs are uniformly distributed already; folding the two
        // halves keeps every bit in play.
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            high = (high << 8) | uuid.bytes()[i];
            low = (low << 8) | uuid.bytes()[i + 8];
        }
        return static_cast<std::size_t>(high ^ (low * 0x9e3779b97f4a7c15ULL));
    }
};
