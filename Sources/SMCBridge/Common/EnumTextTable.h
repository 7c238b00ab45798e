#pragma once

/// @file
/// The text forms of an enumeration as one table: each case with its
/// identifier and the name shown for it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrix {

/// One case of an enumeration and its texts.
template <class Enum>
struct EnumText {
    Enum value;
    std::string_view rawValue;         ///< the identifier; also the stored form
    std::string_view displayName = {}; ///< what users see; empty when the case has none
};

/// The texts of every case of `Enum`, walked in both directions.
///
/// Built with `enumTextTable<Enum>({{…}, {…}})`, one line per case, in
/// declaration order (`listsCasesInOrder()` proves that at compile time).
template <class Enum, std::size_t N>
class EnumTextTable {
public:
    constexpr explicit EnumTextTable(const std::array<EnumText<Enum>, N>& entries) noexcept
        : m_entries(entries)
    { }

    /// The identifier of `value`; empty for a value that is no case.
    constexpr std::string_view rawValue(Enum value) const noexcept
    {
        const EnumText<Enum>* entry = find(value);
        return entry != nullptr ? entry->rawValue : std::string_view();
    }

    /// The name shown for `value`; empty for a value that is no case.
    constexpr std::string_view displayName(Enum value) const noexcept
    {
        const EnumText<Enum>* entry = find(value);
        return entry != nullptr ? entry->displayName : std::string_view();
    }

    /// The case whose identifier is exactly `text` (case-sensitive).
    constexpr std::optional<Enum> fromRawValue(std::string_view text) const noexcept
    {
        for (const EnumText<Enum>& entry : m_entries)
            if (entry.rawValue == text)
                return entry.value;
        return std::nullopt;
    }

    /// Every case, in table order.
    constexpr std::array<Enum, N> values() const noexcept
    {
        std::array<Enum, N> out{};
        for (std::size_t i = 0; i < N; ++i)
            out[i] = m_entries[i].value;
        return out;
    }

    /// Entry i holds the case whose underlying value is i: no case is
    /// skipped or listed twice before the last one.
    constexpr bool listsCasesInOrder() const noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            if (static_cast<std::size_t>(m_entries[i].value) != i)
                return false;
        return true;
    }

private:
    constexpr const EnumText<Enum>* find(Enum value) const noexcept
    {
        for (const EnumText<Enum>& entry : m_entries)
            if (entry.value == value)
                return &entry;
        return nullptr;
    }

    std::array<EnumText<Enum>, N> m_entries;
};

/// `enumTextTable<LidState>({{LidState::open, "open", "Lid Open"}, …})`.
template <class Enum, std::size_t N>
constexpr EnumTextTable<Enum, N> enumTextTable(const EnumText<Enum> (&entries)[N]) noexcept
{
    std::array<EnumText<Enum>, N> copy{};
    for (std::size_t i = 0; i < N; ++i)
        copy[i] = entries[i];
    return EnumTextTable<Enum, N>(copy);
}

} // namespace tavrix
