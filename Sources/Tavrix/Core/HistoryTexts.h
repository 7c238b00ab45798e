#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

/// The texts the history refers to by id: switching reasons and status
/// messages. Id 0 is no text. At most `capacity` distinct texts, each cut
/// to `maximumBytes` (at a character boundary); beyond that a new text gets
/// the id of `overflowText`. A text seen before costs no allocation.
class HistoryTexts {
public:
    static constexpr std::size_t capacity = 256;
    static constexpr std::size_t maximumBytes = 255;
    static constexpr std::string_view overflowText = "\u2026";

    HistoryTexts();

    /// The id of `text` (UTF-8); 0 for an empty text.
    std::uint16_t intern(std::string_view text);
    /// The text of `id`; empty for 0 or an unknown id.
    std::string_view text(std::uint16_t id) const noexcept;
    std::size_t size() const noexcept { return m_texts.size(); }
    /// At most what the table may grow to.
    static constexpr std::size_t memoryBound() noexcept { return capacity * (sizeof(std::string) + maximumBytes + 1); }

    /// `text` cut to at most `maximumBytes` without splitting a UTF-8 character.
    static std::string_view clipped(std::string_view text) noexcept;

private:
    std::vector<std::string> m_texts; // index = id
};

} // namespace tavrix
