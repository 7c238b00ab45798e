#pragma once

#include "Tavrix/Core/HistoryRecord.h"
#include "Tavrix/Core/HistoryRing.h"
#include "Tavrix/Core/HistoryTexts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavrix {

/// The history in memory, in two tiers of fixed size allocated up front:
/// every applied poll of the last hour or more (`tickCapacity` samples:
/// 68 minutes at one poll every 2 s), and one roll-up per minute for seven
/// days (`minuteCapacity`; the last 24 hours are its newest 1440). Recording
/// a sample never allocates; the minute in progress is rolled up as the
/// samples come and completed by the first sample of a later (or, after
/// the wall clock went back, an earlier) minute.
class HistoryStore {
public:
    static constexpr std::size_t tickCapacity = 2048;
    static constexpr std::size_t minuteCapacity = 7 * 24 * 60;
    static constexpr std::int64_t minuteMilliseconds = 60'000;

    HistoryStore();

    /// Adds one poll; the minute it completed, if it started a new one.
    std::optional<history::Minute> record(const history::Sample& sample) noexcept;
    /// Completes the minute in progress (at quit); absent when none.
    std::optional<history::Minute> finishMinute() noexcept;
    /// A minute read back from the file, oldest first.
    void addStoredMinute(const history::Minute& minute) noexcept { m_minutes.push(minute); }

    const HistoryRing<history::Sample>& samples() const noexcept { return m_samples; }
    const HistoryRing<history::Minute>& minutes() const noexcept { return m_minutes; }
    HistoryTexts& texts() noexcept { return m_texts; }
    const HistoryTexts& texts() const noexcept { return m_texts; }

    /// Everything the history may ever hold in memory, texts included.
    std::size_t memoryBound() const noexcept;

    /// The roll-up of `samples` (all of one minute) as `record` makes it;
    /// for tests and tools.
    static history::Minute rollUp(const history::Sample* samples, std::size_t count) noexcept;

private:
    struct Accumulator {
        bool active = false;
        std::int64_t minuteKey = 0;
        std::array<double, history::seriesCount> sum{};
        std::array<std::uint16_t, history::seriesCount> count{};
        history::Minute minute;
    };

    static void start(Accumulator& accumulator, std::int64_t minuteKey) noexcept;
    static void add(Accumulator& accumulator, const history::Sample& sample) noexcept;
    static history::Minute finish(const Accumulator& accumulator) noexcept;

    HistoryRing<history::Sample> m_samples{tickCapacity};
    HistoryRing<history::Minute> m_minutes{minuteCapacity};
    HistoryTexts m_texts;
    Accumulator m_current;
};

} // namespace tavrix
