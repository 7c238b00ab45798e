#pragma once

/// @file
/// The two kinds of time the system uses.

#include <chrono>
#include <ctime>

namespace tavrix {

/// When something happened, for people: the wall clock. Readings carry it.
using WallTime = std::chrono::system_clock::time_point;

/// A clock for intervals that must hold across wall-clock changes and
/// suspend: CLOCK_BOOTTIME never jumps and keeps counting while the machine
/// sleeps. Timeouts, back-off pauses and heartbeats are measured on it.
/// Logic takes its time points as arguments and never reads the clock itself.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec ts{};
        (void)clock_gettime(CLOCK_BOOTTIME, &ts); // cannot fail for a valid clock id
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

using BootTime = BootClock::time_point;

} // namespace tavrix
