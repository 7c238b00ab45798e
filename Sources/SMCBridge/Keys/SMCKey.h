#pragma once

/// @file
/// Four-character SMC keys and the keys the system uses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace tavrix {

/// A key of the System Management Controller: the 32-bit code that goes on
/// the wire and the four characters it stands for.
class SMCKey {
public:
    /// Builds a key from text: padded with blanks to four characters, the
    /// first four bytes of the padded UTF-8 text packed most significant
    /// first, the first four characters kept as the description.
    constexpr explicit SMCKey(std::string_view text) noexcept;

    /// Builds a key from its wire code. The description is the four bytes as
    /// ASCII text, or "????" when any of them is 0x80 or above.
    static constexpr SMCKey fromRawValue(std::uint32_t rawValue) noexcept;

    constexpr std::uint32_t rawValue() const noexcept { return m_rawValue; }
    constexpr std::string_view description() const noexcept { return {m_text.data(), m_textLength}; }

    /// Fixed keys.
    static const SMCKey keyCount;           ///< "#KEY": number of keys the SMC holds
    static const SMCKey fanCount;           ///< "FNum": number of fans
    static const SMCKey fanModeBitmask;     ///< "FS! ": forced-mode bitmask, bit i for fan i
    static const SMCKey fanDiagnosticLock;  ///< "Ftst": diagnostic unlock flag
    static const SMCKey palmRestPrimary;    ///< "Ts0P"
    static const SMCKey palmRestSecondary;  ///< "Ts0S"
    static const SMCKey enclosureBattery;   ///< "TB0T"
    static const SMCKey socEfficiencyCore;  ///< "Tp09"
    static const SMCKey socPerformanceCore; ///< "Tp0T"
    static const SMCKey cpuProximity;       ///< "TC0P"
    static const SMCKey gpuProximity;       ///< "TG0P"

    /// Per-fan keys: "F", the index in decimal, then a two-letter suffix,
    /// through the text rule (so "F10Mn" becomes "F10M").
    /// One digit of index leaves room for the suffix: ten fans at most have
    /// keys of their own ("F10Mn" and "F10Mx" would be the same key).
    static constexpr int maximumFanCount = 10;
    static SMCKey fanActualRPM(int fanIndex) { return perFan(fanIndex, "Ac"); }
    static SMCKey fanMinRPM(int fanIndex) { return perFan(fanIndex, "Mn"); }
    static SMCKey fanMaxRPM(int fanIndex) { return perFan(fanIndex, "Mx"); }
    static SMCKey fanTargetRPM(int fanIndex) { return perFan(fanIndex, "Tg"); }
    static SMCKey fanMode(int fanIndex) { return perFan(fanIndex, "Md"); }

    friend constexpr bool operator==(const SMCKey& a, const SMCKey& b) noexcept
    {
        return a.m_rawValue == b.m_rawValue && a.description() == b.description();
    }

private:
    // Four characters of UTF-8 need at most 16 bytes.
    static constexpr std::size_t maxTextBytes = 16;

    constexpr SMCKey() noexcept = default;
    static SMCKey perFan(int fanIndex, std::string_view suffix);

    std::uint32_t m_rawValue = 0;
    std::array<char, maxTextBytes> m_text{};
    std::size_t m_textLength = 0;
};

std::ostream& operator<<(std::ostream& out, const SMCKey& key);

// --- inline definitions ---------------------------------------------------

namespace detail {
// Number of bytes of the UTF-8 sequence that starts with `lead`; stray
// continuation bytes count as one character each.
constexpr std::size_t utf8SequenceLength(unsigned char lead) noexcept
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    return 1;
}
} // namespace detail

constexpr SMCKey::SMCKey(std::string_view text) noexcept
{
    // Walk the first four characters; blanks fill in for missing ones.
    std::size_t position = 0;
    std::size_t characters = 0;
    while (characters < 4 && position < text.size()) {
        std::size_t length = detail::utf8SequenceLength(static_cast<unsigned char>(text[position]));
        if (position + length > text.size())
            length = text.size() - position;
        for (std::size_t i = 0; i < length; ++i)
            m_text[m_textLength++] = text[position + i];
        position += length;
        ++characters;
    }
    for (; characters < 4; ++characters)
        m_text[m_textLength++] = ' ';

    // The raw value takes bytes, not characters: the first four bytes of the
    // padded text. Those all lie within the kept characters.
    for (std::size_t i = 0; i < 4; ++i)
        m_rawValue = m_rawValue * 256u + static_cast<unsigned char>(m_text[i]);
}

constexpr SMCKey SMCKey::fromRawValue(std::uint32_t rawValue) noexcept
{
    SMCKey key;
    key.m_rawValue = rawValue;
    key.m_textLength = 4;
    bool ascii = true;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>((rawValue >> (24 - 8 * i)) & 0xFFu);
        if (byte >= 0x80)
            ascii = false;
        key.m_text[i] = static_cast<char>(byte);
    }
    if (!ascii)
        key.m_text = {'?', '?', '?', '?'};
    return key;
}

inline constexpr SMCKey SMCKey::keyCount{"#KEY"};
inline constexpr SMCKey SMCKey::fanCount{"FNum"};
inline constexpr SMCKey SMCKey::fanModeBitmask{"FS! "};
inline constexpr SMCKey SMCKey::fanDiagnosticLock{"Ftst"};
inline constexpr SMCKey SMCKey::palmRestPrimary{"Ts0P"};
inline constexpr SMCKey SMCKey::palmRestSecondary{"Ts0S"};
inline constexpr SMCKey SMCKey::enclosureBattery{"TB0T"};
inline constexpr SMCKey SMCKey::socEfficiencyCore{"Tp09"};
inline constexpr SMCKey SMCKey::socPerformanceCore{"Tp0T"};
inline constexpr SMCKey SMCKey::cpuProximity{"TC0P"};
inline constexpr SMCKey SMCKey::gpuProximity{"TG0P"};

} // namespace tavrix

template <>
struct std::hash<tavrix::SMCKey> {
    std::size_t operator()(const tavrix::SMCKey& key) const noexcept
    {
        // Raw value first, then the text, as equality compares them.
        std::size_t seed = std::hash<std::uint32_t>{}(key.rawValue());
        seed ^= std::hash<std::string_view>{}(key.description()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
