#pragma once

#include <cstdint>

namespace tavrix {

class HistoryRecorder;

/// A week of made-up history for the History window's tests and
/// screenshots: quiet nights under Auto, working days under Standard with a
/// Performance build in the afternoon, one poll every 2 s for the last 70
/// minutes and one minute each before, ending at `endMilliseconds` (a whole
/// minute). The History window shows 301 polls for 10 minutes, 1,801 for an
/// hour, 1,440 minutes for 24 hours and 10,080 for seven days.
struct HistoryFixtures {
    /// 2026-12-30 16:00 UTC.
    static constexpr std::int64_t defaultEnd = 1'798'646'400'000;

    static void fill(HistoryRecorder& recorder, std::int64_t endMilliseconds = defaultEnd);
};

} // namespace tavrix
