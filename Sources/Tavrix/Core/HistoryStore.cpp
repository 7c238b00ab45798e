#include "Tavrix/Core/HistoryStore.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

std::int64_t minuteKeyOf(std::int64_t wallMilliseconds) noexcept
{
    // Floor division: the minute before the epoch is -1, not 0.
    const std::int64_t key = wallMilliseconds / HistoryStore::minuteMilliseconds;
    return wallMilliseconds % HistoryStore::minuteMilliseconds < 0 ? key - 1 : key;
}

} // namespace

HistoryStore::HistoryStore() = default;

void HistoryStore::start(Accumulator& accumulator, std::int64_t minuteKey) noexcept
{
    accumulator = Accumulator{};
    accumulator.active = true;
    accumulator.minuteKey = minuteKey;
    accumulator.minute.wallMilliseconds = minuteKey * minuteMilliseconds;
}

void HistoryStore::add(Accumulator& accumulator, const history::Sample& sample) noexcept
{
    history::Minute& minute = accumulator.minute;
    for (std::size_t i = 0; i < history::seriesCount; ++i) {
        const float value = sample.values[i];
        if (!std::isfinite(value))
            continue;
        history::Range& range = minute.values[i];
        if (accumulator.count[i] == 0) {
            range.minimum = value;
            range.maximum = value;
        } else {
            range.minimum = std::min(range.minimum, value);
            range.maximum = std::max(range.maximum, value);
        }
        accumulator.sum[i] += static_cast<double>(value);
        ++accumulator.count[i];
    }
    if (minute.samples < UINT16_MAX)
        ++minute.samples;
    minute.fanCount = std::max(minute.fanCount, sample.fanCount);
    minute.profile = sample.profile;
    minute.reasonText = sample.reasonText;
    if (sample.statusText != history::noText)
        minute.statusText = sample.statusText;
    minute.flags = static_cast<std::uint8_t>(minute.flags | sample.flags);
}

history::Minute HistoryStore::finish(const Accumulator& accumulator) noexcept
{
    history::Minute minute = accumulator.minute;
    for (std::size_t i = 0; i < history::seriesCount; ++i) {
        if (accumulator.count[i] > 0)
            minute.values[i].mean = static_cast<float>(accumulator.sum[i] / accumulator.count[i]);
    }
    return minute;
}

std::optional<history::Minute> HistoryStore::record(const history::Sample& sample) noexcept
{
    m_samples.push(sample);
    const std::int64_t key = minuteKeyOf(sample.wallMilliseconds);
    std::optional<history::Minute> completed;
    if (m_current.active && m_current.minuteKey != key)
        completed = finishMinute();
    if (!m_current.active)
        start(m_current, key);
    add(m_current, sample);
    return completed;
}

std::optional<history::Minute> HistoryStore::finishMinute() noexcept
{
    if (!m_current.active)
        return std::nullopt;
    const history::Minute minute = finish(m_current);
    m_current.active = false;
    m_minutes.push(minute);
    return minute;
}

history::Minute HistoryStore::rollUp(const history::Sample* samples, std::size_t count) noexcept
{
    Accumulator accumulator;
    start(accumulator, count > 0 ? minuteKeyOf(samples[0].wallMilliseconds) : 0);
    for (std::size_t i = 0; i < count; ++i)
        add(accumulator, samples[i]);
    return finish(accumulator);
}

std::size_t HistoryStore::memoryBound() const noexcept
{
    return sizeof(*this) + m_samples.capacity() * sizeof(history::Sample)
        + m_minutes.capacity() * sizeof(history::Minute) + HistoryTexts::memoryBound();
}

} // namespace tavrix
