#include "SMCBridge/Common/UUID.h"

#include "SMCBridge/Common/HexDigit.h"
#include "SMCBridge/Common/RetryOnInterrupt.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tavrix {

namespace {

constexpr char upperHexDigits[] = "0123456789ABCDEF";

// Positions of the four hyphens in the 36-character form.
constexpr bool isHyphenPosition(std::size_t position) noexcept
{
    return position == 8 || position == 13 || position == 18 || position == 23;
}

void fillRandom(std::uint8_t* buffer, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = retryOnInterrupt([&] { return getrandom(buffer + filled, size - filled, 0); });
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        // Without the kernel's random source no identifier can be trusted to
        // be unique; continuing with a predictable one would be worse.
        std::fputs("tavrix: the kernel random source is unavailable\n", stderr);
        std::abort();
    }
}

} // namespace

UUID UUID::random()
{
    Bytes bytes{};
    fillRandom(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text) noexcept
{
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t position = 0; position < text.size(); ++position) {
        const char c = text[position];
        if (isHyphenPosition(position)) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        const int value = hexDigitValue(c);
        if (value < 0)
            return std::nullopt;
        auto& byte = bytes[nibble / 2];
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const
{
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(upperHexDigits[m_bytes[i] >> 4]);
        text.push_back(upperHexDigits[m_bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace tavrix
