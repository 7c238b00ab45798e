#pragma once

#include "SMCBridge/Policy/ThermalProfile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tavrix {

/// The values the history keeps of each poll and each minute. Plain, fixed
/// size, no owned memory: they live in preallocated rings. Texts (the
/// switching reason, the status message) are ids in a `HistoryTexts`.
namespace history {

/// Fans beyond this many are not recorded.
inline constexpr std::size_t maxFans = 4;
/// The text id of "no text".
inline constexpr std::uint16_t noText = 0;
inline constexpr float none = std::numeric_limits<float>::quiet_NaN();

/// The recorded quantities, in column order.
enum class Series : std::uint8_t {
    socAverageCelsius,
    socMaxCelsius,
    surfaceCelsius,
    fan0ActualRPM, ///< then fan 0's target, fan 1's actual, …
};
inline constexpr std::size_t temperatureSeriesCount = 3;
inline constexpr std::size_t seriesCount = temperatureSeriesCount + 2 * maxFans;
constexpr std::size_t fanActualSeries(std::size_t fan) noexcept { return temperatureSeriesCount + 2 * fan; }
constexpr std::size_t fanTargetSeries(std::size_t fan) noexcept { return temperatureSeriesCount + 2 * fan + 1; }

/// Flags of a sample or a minute (a minute has a flag when any of its
/// samples had it).
enum Flag : std::uint8_t {
    helperHeldFans = 1 << 0, ///< some fan was under manual control
    fanStalled = 1 << 1,     ///< a fan was found stalled at this poll
    readingMissing = 1 << 2, ///< the poll brought no new reading (failed)
};

/// One applied poll. Values not known are NaN.
struct Sample {
    std::int64_t bootMilliseconds = 0; ///< monotonic (CLOCK_BOOTTIME)
    std::int64_t wallMilliseconds = 0; ///< since the Unix epoch
    std::array<float, seriesCount> values{};
    std::uint8_t fanCount = 0;
    ThermalProfile profile = ThermalProfile::auto_;
    std::uint8_t flags = 0;
    std::uint16_t reasonText = noText;
    std::uint16_t statusText = noText;
};

/// The smallest, mean and largest value of one series over a minute; NaN
/// when no sample of the minute had one.
struct Range {
    float minimum = none;
    float mean = none;
    float maximum = none;
};

/// One minute rolled up. The preset and reason are the last sample's; the
/// status the last non-empty one of the minute.
struct Minute {
    std::int64_t wallMilliseconds = 0; ///< start of the minute
    std::array<Range, seriesCount> values{};
    std::uint16_t samples = 0;
    std::uint8_t fanCount = 0;
    ThermalProfile profile = ThermalProfile::auto_;
    std::uint8_t flags = 0;
    std::uint16_t reasonText = noText;
    std::uint16_t statusText = noText;
};

} // namespace history
} // namespace tavrix
