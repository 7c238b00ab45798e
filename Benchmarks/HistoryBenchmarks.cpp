// The history's cost per applied poll: one sample into the tick tier and
// the minute's roll-up (a minute completes every 30 polls), without the
// file (it is written once a minute). Budget: 5 µs per poll and no
// allocation; `allocations` counts operator new calls per poll and the
// benchmark fails if there is any.

#include "Tavrix/Core/HistoryRecorder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocationCount{0};

} // namespace

void* operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace tavrix {
namespace {

void RecordOnePoll(benchmark::State& state)
{
    HistoryRecorder recorder;
    ControlLoopState loop;
    loop.selectedProfile = ThermalProfile::lapCool;
    loop.autoSwitchDecision.reason = "On AC power";
    loop.reading.emplace(71.5, 63.2, 36.1, SurfaceMetricKind::palmRest, SMCOverrideState::none(), WallTime{});
    loop.fans = {FanInfo{0, 2450, 1200, 5800, 2500.0, true}, FanInfo{1, 2470, 1200, 5800, 2500.0, true}};
    loop.statusMessage = QStringLiteral("Fan 2 stopped responding \u2014 the firmware has the fans again.");
    WallTime wall{std::chrono::milliseconds(1'798'000'000'000)};
    BootTime boot{std::chrono::seconds(100)};
    // Texts are learnt on the first poll; the steady state is what counts.
    recorder.record(loop, boot, wall, false);

    const long before = allocationCount.load();
    for (auto _ : state) {
        wall += std::chrono::seconds(2);
        boot += std::chrono::seconds(2);
        loop.reading->timestamp = wall;
        loop.fans[0].currentRPM = loop.fans[0].currentRPM > 3000 ? 2000 : loop.fans[0].currentRPM + 7;
        recorder.record(loop, boot, wall, false);
    }
    const long allocations = allocationCount.load() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations > 0)
        state.SkipWithError("recording a poll allocated");
    benchmark::DoNotOptimize(recorder.store().samples().size());
}
BENCHMARK(RecordOnePoll);

} // namespace
} // namespace tavrix
