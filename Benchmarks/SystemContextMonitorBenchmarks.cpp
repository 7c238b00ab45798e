// The context snapshot runs on the main thread every tick, so it must stay
// well under a millisecond with 1,000 processes running.
#include "Tavrix/Context/SystemContextMonitor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using tavrix::SystemContextMonitor;

namespace {

// Real processes: `count` children of this one, asleep until killed.
class SleepingChildren {
public:
    explicit SleepingChildren(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                for (;;)
                    ::pause();
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~SleepingChildren()
    {
        for (pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (pid_t child : m_children)
            ::waitpid(child, nullptr, 0);
    }
    SleepingChildren(const SleepingChildren&) = delete;
    SleepingChildren& operator=(const SleepingChildren&) = delete;

private:
    std::vector<pid_t> m_children;
};

int runningProcesses()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        count += name.find_first_not_of("0123456789") == std::string::npos ? 1 : 0;
    }
    return count;
}

SystemContextMonitor::Sources liveSources()
{
    // /sys and /proc of this machine; no bus and no display, so the
    // figures are the monitor's own.
    return SystemContextMonitor::Sources{};
}

// Every snapshot after the first with 1,000 processes running: the cost of
// every tick on a machine whose processes come and go slowly.
void BM_SnapshotSteadyState(benchmark::State& state)
{
    const int wanted = static_cast<int>(state.range(0));
    SleepingChildren children(std::max(0, wanted - runningProcesses()));
    SystemContextMonitor monitor(liveSources());
    benchmark::DoNotOptimize(monitor.currentSnapshot());
    for (auto _ : state)
        benchmark::DoNotOptimize(monitor.currentSnapshot());
    state.counters["processes"] = runningProcesses();
}
BENCHMARK(BM_SnapshotSteadyState)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The floor of every snapshot: listing /proc and nothing else, as the
// median of `count` listings.
double listProcMicros(int count)
{
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        DIR* directory = ::opendir("/proc");
        int entries = 0;
        while (directory != nullptr && ::readdir(directory) != nullptr)
            ++entries;
        if (directory != nullptr)
            ::closedir(directory);
        benchmark::DoNotOptimize(entries);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    return micros[micros.size() / 2];
}

// Ten processes started (and ten ended) before each snapshot: each is read
// when first seen and once more in the next pass. Also the bare listing of
// /proc of the same moment, and the snapshot as a multiple of it.
void BM_SnapshotWithNewProcesses(benchmark::State& state)
{
    const int wanted = static_cast<int>(state.range(0));
    SleepingChildren children(std::max(0, wanted - runningProcesses()));
    SystemContextMonitor monitor(liveSources());
    benchmark::DoNotOptimize(monitor.currentSnapshot());
    std::vector<std::unique_ptr<SleepingChildren>> batches;
    std::vector<double> floors;
    std::vector<double> snapshots;
    for (auto _ : state) {
        state.PauseTiming();
        if (batches.size() >= 8)
            batches.erase(batches.begin());
        batches.push_back(std::make_unique<SleepingChildren>(10));
        floors.push_back(listProcMicros(1));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(monitor.currentSnapshot());
        snapshots.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(floors.begin(), floors.end());
    std::sort(snapshots.begin(), snapshots.end());
    state.counters["list_proc_us"] = floors[floors.size() / 2];
    state.counters["snapshot_p50_us"] = snapshots[snapshots.size() / 2];
    state.counters["vs_list_proc"] = snapshots[snapshots.size() / 2] / floors[floors.size() / 2];
}
BENCHMARK(BM_SnapshotWithNewProcesses)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The first snapshot, which reads every process once: what every tick would
// cost without the index.
void BM_FirstSnapshot(benchmark::State& state)
{
    const int wanted = static_cast<int>(state.range(0));
    SleepingChildren children(std::max(0, wanted - runningProcesses()));
    for (auto _ : state) {
        SystemContextMonitor monitor(liveSources());
        benchmark::DoNotOptimize(monitor.currentSnapshot());
    }
}
BENCHMARK(BM_FirstSnapshot)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
