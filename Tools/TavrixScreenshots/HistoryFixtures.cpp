#include "HistoryFixtures.h"

#include "Tavrix/Core/HistoryRecorder.h"

#include <cmath>

namespace tavrix {

namespace {

using namespace history;

constexpr std::int64_t minuteMs = 60'000;
constexpr std::int64_t dayMs = 24 * 60 * minuteMs;

struct Moment {
    ThermalProfile profile;
    const char* reason;
    float socMax;
    float socAverage;
    float surface;
    float fanTarget;
    bool manual;
};

// What the machine did at `time` (UTC hours serve as the day's clock).
Moment momentAt(std::int64_t time)
{
    const double hour = static_cast<double>(time % dayMs) / static_cast<double>(60 * minuteMs);
    const double wobble =
        std::sin(static_cast<double>(time) / 97'000.0) * 1.5 + std::sin(static_cast<double>(time) / 611'000.0) * 2.5;
    if (hour < 8 || hour >= 19)
        return {ThermalProfile::auto_, "On battery", static_cast<float>(52 + wobble), static_cast<float>(46 + wobble),
            static_cast<float>(31 + wobble / 3), 1200, false};
    const bool building = hour >= 14 && hour < 15.5;
    if (building) {
        const double heat = 82 + 6 * std::sin((hour - 14) * 2.1) + wobble;
        return {ThermalProfile::buildAI, "App rule: Make, build", static_cast<float>(heat),
            static_cast<float>(heat - 9), static_cast<float>(40 + wobble / 2), static_cast<float>(4200 + 80 * wobble),
            true};
    }
    const double load = 62 + 5 * std::sin(hour * 1.3) + wobble;
    return {ThermalProfile::lapCool, "On AC power", static_cast<float>(load), static_cast<float>(load - 7),
        static_cast<float>(35 + wobble / 2), static_cast<float>(2300 + 60 * wobble), true};
}

Sample sampleAt(std::int64_t time, HistoryTexts& texts)
{
    const Moment m = momentAt(time);
    Sample sample;
    sample.wallMilliseconds = time;
    sample.bootMilliseconds = time - HistoryFixtures::defaultEnd + 10 * dayMs;
    sample.values.fill(none);
    sample.values[static_cast<std::size_t>(Series::socAverageCelsius)] = m.socAverage;
    sample.values[static_cast<std::size_t>(Series::socMaxCelsius)] = m.socMax;
    sample.values[static_cast<std::size_t>(Series::surfaceCelsius)] = m.surface;
    for (std::size_t fan = 0; fan < 2; ++fan) {
        const float target = m.fanTarget + static_cast<float>(fan) * 40;
        sample.values[fanTargetSeries(fan)] = target;
        sample.values[fanActualSeries(fan)] =
            target - 25 + static_cast<float>(std::sin(static_cast<double>(time) / 13'000.0)) * 30;
    }
    sample.fanCount = 2;
    sample.profile = m.profile;
    sample.flags = m.manual ? helperHeldFans : 0;
    sample.reasonText = texts.intern(m.reason);
    return sample;
}

} // namespace

void HistoryFixtures::fill(HistoryRecorder& recorder, std::int64_t endMilliseconds)
{
    HistoryStore& store = recorder.store();
    const std::int64_t ticksFrom = endMilliseconds - 70 * minuteMs;
    for (std::int64_t minute = endMilliseconds - 7 * dayMs; minute < ticksFrom; minute += minuteMs) {
        Sample samples[3];
        for (int i = 0; i < 3; ++i)
            samples[i] = sampleAt(minute + i * 20'000, store.texts());
        Minute rolled = HistoryStore::rollUp(samples, 3);
        rolled.samples = 30;
        store.addStoredMinute(rolled);
    }
    for (std::int64_t time = ticksFrom + 2'000; time <= endMilliseconds; time += 2'000)
        (void)store.record(sampleAt(time, store.texts()));
    recorder.recordedExternally();
}

} // namespace tavrix
