#include "Tavrix/Core/HistoryTexts.h"

#include <algorithm>

namespace tavrix {

HistoryTexts::HistoryTexts()
{
    m_texts.reserve(capacity);
    m_texts.emplace_back();
    m_texts.emplace_back(overflowText);
}

std::string_view HistoryTexts::clipped(std::string_view text) noexcept
{
    if (text.size() <= maximumBytes)
        return text;
    std::size_t end = maximumBytes;
    // Back off continuation bytes (10xxxxxx) to the start of a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::uint16_t HistoryTexts::intern(std::string_view text)
{
    if (text.empty())
        return 0;
    const std::string_view kept = clipped(text);
    const auto found = std::find(m_texts.begin() + 1, m_texts.end(), kept);
    if (found != m_texts.end())
        return static_cast<std::uint16_t>(found - m_texts.begin());
    if (m_texts.size() >= capacity)
        return 1;
    m_texts.emplace_back(kept);
    return static_cast<std::uint16_t>(m_texts.size() - 1);
}

std::string_view HistoryTexts::text(std::uint16_t id) const noexcept
{
    return id < m_texts.size() ? std::string_view(m_texts[id]) : std::string_view();
}

} // namespace tavrix
