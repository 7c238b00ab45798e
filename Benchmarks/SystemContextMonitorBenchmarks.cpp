// The context snapshot runs on the main thread every tick, so it must stay
// well under a millisecond with 1,000 processes running, and cost what the
// new processes cost, not what the running ones do.
#include "Tavrix/Context/SystemContextMonitor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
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
                // Gone with the benchmark, however it ends.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() == 1)
                    ::_exit(0);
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

    const std::vector<pid_t>& pids() const { return m_children; }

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

// The same floor the way the index lists /proc: one descriptor kept open,
// rewound, and read with getdents64 into a buffer that holds the whole
// directory, so one system call instead of glibc's 32 kB chunks.
class KeptProcListing {
public:
    KeptProcListing()
        : m_fd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        , m_buffer(64 * 1024)
    { }
    ~KeptProcListing()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    KeptProcListing(const KeptProcListing&) = delete;
    KeptProcListing& operator=(const KeptProcListing&) = delete;

    double micros()
    {
        const auto start = std::chrono::steady_clock::now();
        long bytes = 0;
        if (m_fd >= 0 && ::lseek(m_fd, 0, SEEK_SET) == 0) {
            long got = 0;
            while ((got = ::syscall(SYS_getdents64, m_fd, m_buffer.data(), m_buffer.size())) > 0)
                bytes += got;
        }
        benchmark::DoNotOptimize(bytes);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }

private:
    int m_fd;
    std::vector<char> m_buffer;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Ten processes started (and ten ended) before each snapshot: each is read
// when first seen and once more in the next pass. Also a bare listing of
// /proc of the same moment, and the snapshot as a multiple of it: readdir
// (`list_proc_us`) before even snapshots, the kept descriptor's getdents64
// (`getdents_proc_us`) before odd ones, so that every snapshot follows
// exactly one listing.
void BM_SnapshotWithNewProcesses(benchmark::State& state)
{
    const int wanted = static_cast<int>(state.range(0));
    SleepingChildren children(std::max(0, wanted - runningProcesses()));
    SystemContextMonitor monitor(liveSources());
    benchmark::DoNotOptimize(monitor.currentSnapshot());
    KeptProcListing keptListing;
    std::vector<std::unique_ptr<SleepingChildren>> batches;
    std::vector<double> readdirFloors;
    std::vector<double> getdentsFloors;
    std::vector<double> snapshots;
    for (auto _ : state) {
        state.PauseTiming();
        if (batches.size() >= 8)
            batches.erase(batches.begin());
        batches.push_back(std::make_unique<SleepingChildren>(10));
        if (snapshots.size() % 2 == 0)
            readdirFloors.push_back(listProcMicros(1));
        else
            getdentsFloors.push_back(keptListing.micros());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(monitor.currentSnapshot());
        snapshots.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    const double snapshot = median(snapshots);
    state.counters["list_proc_us"] = median(readdirFloors);
    state.counters["getdents_proc_us"] = median(getdentsFloors);
    state.counters["snapshot_p50_us"] = snapshot;
    state.counters["vs_list_proc"] = snapshot / median(readdirFloors);
    state.counters["vs_getdents_proc"] = snapshot / median(getdentsFloors);
}
BENCHMARK(BM_SnapshotWithNewProcesses)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The floor of reading new processes: each one's cgroup and executable,
// with bare system calls and paths from /, once.
double readProcessesMicros(const std::vector<pid_t>& pids)
{
    const auto start = std::chrono::steady_clock::now();
    char buffer[4096];
    for (const pid_t pid : pids) {
        const std::string folder = "/proc/" + std::to_string(pid);
        const int fd = ::open((folder + "/cgroup").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
            ::close(fd);
        }
        benchmark::DoNotOptimize(::readlink((folder + "/exe").c_str(), buffer, sizeof buffer));
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// A busy machine: `processes` running, and before each snapshot 25 new ones
// started and 25 ended, as a desktop's shells, compilers and helpers come
// and go (a median of 25 new processes per 2-s tick on a developer's
// machine). Even iterations time two floors of the same moment before their
// snapshot, which is not counted: the bare reads of that iteration's 25 new
// processes, once each (`read_new_us`; no design reads less), and a listing
// of /proc through a kept descriptor (`list_proc_us`; what every tick cost
// while each one listed). Odd iterations time their snapshot
// (`snapshot_p50_us`, `snapshot_mean_us` with the full listings of every
// minute and of every wrap of the ids among them).
void BM_SnapshotOnABusyMachine(benchmark::State& state)
{
    constexpr int newPerTick = 25;
    const int wanted = static_cast<int>(state.range(0));
    SleepingChildren children(std::max(0, wanted - runningProcesses()));
    SystemContextMonitor monitor(liveSources());
    benchmark::DoNotOptimize(monitor.currentSnapshot());
    KeptProcListing keptListing;
    std::vector<std::unique_ptr<SleepingChildren>> batches;
    std::vector<double> readFloors;
    std::vector<double> listFloors;
    std::vector<double> snapshots;
    std::size_t iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (batches.size() >= 4)
            batches.erase(batches.begin());
        batches.push_back(std::make_unique<SleepingChildren>(newPerTick));
        const bool floorRound = iteration++ % 2 == 0;
        if (floorRound) {
            readFloors.push_back(readProcessesMicros(batches.back()->pids()));
            listFloors.push_back(keptListing.micros());
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(monitor.currentSnapshot());
        if (!floorRound)
            snapshots.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    double total = 0;
    for (const double snapshot : snapshots)
        total += snapshot;
    const double snapshot = median(snapshots);
    state.counters["processes"] = runningProcesses();
    state.counters["snapshot_p50_us"] = snapshot;
    state.counters["snapshot_mean_us"] = snapshots.empty() ? 0 : total / static_cast<double>(snapshots.size());
    state.counters["read_new_us"] = median(readFloors);
    state.counters["list_proc_us"] = median(listFloors);
    state.counters["vs_read_new"] = snapshot / median(readFloors);
    state.counters["vs_list_proc"] = snapshot / median(listFloors);
    state.counters["budget_us"] = 300;
}
BENCHMARK(BM_SnapshotOnABusyMachine)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->Iterations(400);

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
