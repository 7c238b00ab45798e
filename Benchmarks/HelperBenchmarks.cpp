// The helper's command path through a real dbus-daemon: a trivial echo
// method as the floor, an ApplyFanTarget the deadband skips, and one that
// writes through the live driver to the SMC simulator service. Each reports
// the median and 99th percentile of single calls (p50_us, p99_us); the two
// ApplyFanTarget ones also the CPU the helper's loop thread spent per call
// and per echo (helper_cpu_us, echo_cpu_us: its thread CPU clock, read
// between the calls, so work the loop finishes after a reply counts towards
// the next call or echo). Then the
// load: fifty clients at once, each on its own connection, calling for a
// minute (TAVRIX_LOAD_SECONDS to change it), with the calls per second, the
// 99th percentile, the errors, and the process's memory and descriptors
// before and after (the helper's object graph lives in this process).
//
// Runs as root (the private bus loads the helper's policy, which lets only
// root own the name). The benchmark process is not the signed application,
// so the helper here accepts every caller; the peer check runs once per
// connection and is not part of a command's cost.
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "TavrixHelper/HelperBus.h"

#include "TestBus.h"
#include "TestProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <utility>

namespace tavrix {
namespace {

using namespace std::chrono_literals;

// Accepts every caller until told to refuse: the benchmark process is one
// process, so its connections differ only by when they first called.
class AcceptEveryCaller final : public ClientValidating {
public:
    bool isAuthorized(const AuditToken&, std::string_view) const override { return accepting; }
    std::atomic<bool> accepting = true;
};

int onEcho(sd_bus_message* message, void*, sd_bus_error*)
{
    const char* text = nullptr;
    const int r = sd_bus_message_read(message, "s", &text);
    return r < 0 ? r : sd_bus_reply_method_return(message, "s", text);
}

bool canConnect(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

testing::TestBusRules onlyThePolicysCallers()
{
    testing::TestBusRules rules;
    rules.anyCallerReachesHelper = false;
    return rules;
}

// A private bus, the simulator service, and the helper's bus object over a
// writing live driver, on a loop thread; plus an echo object beside it for
// the floor.
class Rig {
public:
    Rig()
    {
        char pattern[] = "/tmp/tavrix-bench-XXXXXX";
        m_directory = mkdtemp(pattern);
        const std::string socket = m_directory + "/smc.sock";
        testing::TestProcess::Options options;
        options.arguments = {TAVRIX_SMC_SIMULATOR, "serve", "--profile",
            std::string(TAVRIX_SMC_PROFILES_DIR) + "/two-fan-laptop.json", "--socket", socket, "--clock", "manual"};
        m_simulator = std::make_unique<testing::TestProcess>(options);
        (void)testing::eventually([&] { return canConnect(socket); });

        auto driver = std::make_shared<LiveSMCDriver>(SMCUserClientSettings::unixSocket(socket), true);
        auto failsafe = FailsafeController::create(driver);
        m_service = HelperXPCService::create(driver, failsafe, validator, {});

        (void)sd_bus_open_system(&m_helperConnection);
        (void)sd_bus_attach_event(m_helperConnection, m_loop.event(), 0);
        m_helperBus = std::make_unique<HelperBus>(m_helperConnection, m_loop, m_service);
        (void)m_helperBus->exportObject();
        (void)m_helperBus->requestName();

        static const sd_bus_vtable echo[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Echo", "s", "s", onEcho, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        // On the helper's own connection: the same daemon, the same policy.
        (void)sd_bus_add_object_vtable(m_helperConnection, nullptr, "/bench/echo", "bench.Echo", echo, nullptr);
        m_thread = std::thread([this] { m_loop.run(); });

        (void)sd_bus_open_system(&client);
    }

    ~Rig()
    {
        sd_bus_flush_close_unref(client);
        m_loop.post([this] { m_loop.exit(0); });
        m_thread.join();
        m_helperBus.reset();
        m_service.reset();
        sd_bus_flush_close_unref(m_helperConnection);
        m_simulator.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }

    const std::string& busAddress() const { return m_bus.address(); }

    sd_bus* client = nullptr;
    std::shared_ptr<AcceptEveryCaller> validator = std::make_shared<AcceptEveryCaller>();

    /// The CPU time the helper's loop thread has used so far, in microseconds.
    double loopCpuMicros()
    {
        clockid_t clock{};
        timespec used{};
        if (pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0)
            return 0;
        return static_cast<double>(used.tv_sec) * 1e6 + static_cast<double>(used.tv_nsec) / 1e3;
    }

private:
    // The helper's own policy decides who reaches it: root (this process) and
    // the application's group, which no caller here has.
    testing::TestBus m_bus{onlyThePolicysCallers()}; // first up, last down
    std::string m_directory;
    std::unique_ptr<testing::TestProcess> m_simulator;
    HelperEventLoop m_loop;
    std::shared_ptr<HelperXPCService> m_service;
    sd_bus* m_helperConnection = nullptr;
    std::unique_ptr<HelperBus> m_helperBus;
    std::thread m_thread;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

template <class Before, class Call>
void measureAfter(benchmark::State& state, Before&& before, Call&& call);

template <class Call>
void measure(benchmark::State& state, Call&& call)
{
    measureAfter(
        state, [] { return true; }, std::forward<Call>(call));
}

// `before` runs ahead of every call, outside its time.
template <class Before, class Call>
void measureAfter(benchmark::State& state, Before&& before, Call&& call)
{
    std::vector<double> micros;
    micros.reserve(100000);
    for (auto _ : state) {
        if (!before()) {
            state.SkipWithError("floor call failed");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!call()) {
            state.SkipWithError("call failed");
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return;
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

bool echo(sd_bus* bus)
{
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(bus, "app.tavrix.helper", "/bench/echo", "bench.Echo", "Echo", nullptr, &reply, "s", "x");
    sd_bus_message_unref(reply);
    return r >= 0;
}

// As `measure`, with an echo through the same daemon before every call: the
// floor of the same moment on this shared machine. Adds the floor's p99 and
// the call's p99 as a multiple of it, and the loop thread's CPU per call and
// per echo.
template <class Call>
void measureAgainstEcho(benchmark::State& state, sd_bus* bus, Call&& call)
{
    std::vector<double> floor;
    floor.reserve(100000);
    double echoCpu = 0;
    double callCpu = 0;
    double callStart = -1;
    measureAfter(
        state,
        [&] {
            const double echoStart = rig().loopCpuMicros();
            if (callStart >= 0)
                callCpu += echoStart - callStart;
            const auto start = std::chrono::steady_clock::now();
            if (!echo(bus))
                return false;
            floor.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            callStart = rig().loopCpuMicros();
            echoCpu += callStart - echoStart;
            return true;
        },
        std::forward<Call>(call));
    if (floor.empty())
        return;
    callCpu += rig().loopCpuMicros() - callStart;
    state.counters["helper_cpu_us"] = callCpu / static_cast<double>(floor.size());
    state.counters["echo_cpu_us"] = echoCpu / static_cast<double>(floor.size());
    std::sort(floor.begin(), floor.end());
    const double floorP99 = floor[std::min(floor.size() - 1, floor.size() * 99 / 100)];
    state.counters["echo_p99_us"] = floorP99;
    state.counters["p99_vs_echo"] = state.counters["p99_us"] / floorP99;
}

bool applyFanTarget(sd_bus* bus, double rpm)
{
    sd_bus_message* reply = nullptr;
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
    const int r = sd_bus_call_method(bus, "app.tavrix.helper", "/app/tavrix/helper", "app.tavrix.Helper1",
        "ApplyFanTarget", &error, &reply, "xdd", std::int64_t{0}, rpm, -1.0);
    int ok = 0;
    if (r >= 0)
        (void)sd_bus_message_read(reply, "b", &ok);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0 && ok;
}

void BM_EchoThroughDbusDaemon(benchmark::State& state)
{
    sd_bus* bus = rig().client;
    measure(state, [&] { return echo(bus); });
}
BENCHMARK(BM_EchoThroughDbusDaemon)->Iterations(5000)->UseRealTime();

void BM_ApplyFanTargetSkippedByDeadband(benchmark::State& state)
{
    sd_bus* bus = rig().client;
    if (!applyFanTarget(bus, 3000)) {
        state.SkipWithError("first write failed");
        return;
    }
    bool up = false;
    measureAgainstEcho(state, bus, [&] { return applyFanTarget(bus, (up = !up) ? 3010 : 2990); });
}
BENCHMARK(BM_ApplyFanTargetSkippedByDeadband)->Iterations(5000)->UseRealTime();

void BM_ApplyFanTargetWritten(benchmark::State& state)
{
    sd_bus* bus = rig().client;
    bool up = false;
    measureAgainstEcho(state, bus, [&] { return applyFanTarget(bus, (up = !up) ? 3100 : 3000); });
}
BENCHMARK(BM_ApplyFanTargetWritten)->Iterations(1000)->UseRealTime();

bool ping(sd_bus* bus)
{
    sd_bus_error error{};
    const int r = sd_bus_call_method(
        bus, "app.tavrix.helper", "/app/tavrix/helper", "app.tavrix.Helper1", "PingHeartbeat", &error, nullptr, "");
    sd_bus_error_free(&error);
    return r >= 0;
}

// A call the helper refuses: true when it answered access denied.
bool refusedPing(sd_bus* bus)
{
    sd_bus_error error{};
    const int r = sd_bus_call_method(
        bus, "app.tavrix.helper", "/app/tavrix/helper", "app.tavrix.Helper1", "PingHeartbeat", &error, nullptr, "");
    const bool denied = r < 0 && sd_bus_error_has_name(&error, HelperBus::accessDeniedError);
    sd_bus_error_free(&error);
    return denied;
}

// One tick of the genuine client: a ping and two targets, one written and
// one the deadband skips (`up` alternates the written one).
bool genuineTick(sd_bus* genuine, bool& up)
{
    up = !up;
    return ping(genuine) && applyFanTarget(genuine, up ? 3100 : 3000) && applyFanTarget(genuine, up ? 3105 : 2995);
}

// Fifty connections the helper refused, calling again, beside the genuine
// client. Each iteration is one tick of the genuine client (a ping and two
// targets, one written, one the deadband skips), then one call from each
// refused connection, then as many echoes through the same daemon: the loop
// thread's CPU for each (`tick_cpu_us`; `refused_cpu_us` and `echo_cpu_us`
// per call; `first_refused_cpu_us` for each connection's first, refused
// call), and the tick with the refused calls as a multiple of the tick
// alone (`tick_with_refused_vs_tick`; budget 1.5).
void BM_FiftyRefusedClients(benchmark::State& state)
{
    constexpr int clients = 50;
    Rig& bench = rig();
    sd_bus* genuine = bench.client;
    if (!ping(genuine)) {
        state.SkipWithError("the genuine client was refused");
        return;
    }
    bench.validator->accepting = false;
    std::vector<sd_bus*> refused(clients, nullptr);
    for (sd_bus*& bus : refused) {
        if (sd_bus_open_system(&bus) < 0) {
            state.SkipWithError("no connection");
            return;
        }
    }
    const double beforeFirstCalls = bench.loopCpuMicros();
    for (sd_bus* bus : refused) {
        if (!refusedPing(bus)) {
            state.SkipWithError("a client was not refused");
            break;
        }
    }
    // The first call of a connection asks the bus for its record and tracks
    // its name (the benchmark's validator itself costs nothing).
    state.counters["first_refused_cpu_us"] = (bench.loopCpuMicros() - beforeFirstCalls) / clients;
    double tickCpu = 0;
    double refusedCpu = 0;
    double echoCpu = 0;
    bool up = false;
    for (auto _ : state) {
        const double start = bench.loopCpuMicros();
        bool ok = genuineTick(genuine, up);
        const double afterTick = bench.loopCpuMicros();
        for (sd_bus* bus : refused)
            ok = ok && refusedPing(bus);
        const double afterRefused = bench.loopCpuMicros();
        for (int i = 0; i < clients; ++i)
            ok = ok && echo(genuine);
        const double afterEchoes = bench.loopCpuMicros();
        if (!ok) {
            state.SkipWithError("a call failed");
            break;
        }
        tickCpu += afterTick - start;
        refusedCpu += afterRefused - afterTick;
        echoCpu += afterEchoes - afterRefused;
    }
    for (sd_bus* bus : refused)
        sd_bus_flush_close_unref(bus);
    bench.validator->accepting = true;
    const auto ticks = static_cast<double>(state.iterations());
    state.counters["tick_cpu_us"] = tickCpu / ticks;
    state.counters["refused_cpu_us"] = refusedCpu / ticks / clients;
    state.counters["echo_cpu_us"] = echoCpu / ticks / clients;
    state.counters["refused_vs_echo"] = refusedCpu / echoCpu;
    state.counters["tick_with_refused_vs_tick"] = (tickCpu + refusedCpu) / tickCpu;
}
BENCHMARK(BM_FiftyRefusedClients)->Iterations(200)->UseRealTime();

// Fifty callers outside the application's group beside the genuine client,
// each a process of its own running as nobody, as any local user may start
// them: the helper's bus policy lets only root and the application's group
// call it, so the bus refuses these itself and the helper never sees them.
// Each iteration is one tick of the genuine client, then one call from each
// outsider (all sent before any answer is read): the loop thread's CPU for
// the tick (`tick_cpu_us`) and for the outsiders' calls (`outsider_cpu_us`
// per call), and the tick with them as a multiple of the tick alone
// (`tick_with_outsiders_vs_tick`; budget 1.5).
void BM_FiftyCallersOutsideTheGroup(benchmark::State& state)
{
    constexpr int callers = 50;
    constexpr uid_t nobody = 65534;
    Rig& bench = rig();
    sd_bus* genuine = bench.client;
    std::vector<std::unique_ptr<testing::TestProcess>> outsiders;
    for (int i = 0; i < callers; ++i) {
        testing::TestProcess::Options options;
        options.arguments = {TAVRIX_HELPER_BUS_CALLER, bench.busAddress()};
        options.user = nobody;
        options.group = nobody;
        outsiders.push_back(std::make_unique<testing::TestProcess>(options));
        if (outsiders.back()->readLine() != "ready") {
            state.SkipWithError("an outsider could not connect");
            return;
        }
    }
    const auto callAll = [&] {
        for (auto& outsider : outsiders)
            outsider->writeLine("call");
        bool refusedByTheBus = true;
        for (auto& outsider : outsiders)
            refusedByTheBus =
                outsider->readLine() == "error org.freedesktop.DBus.Error.AccessDenied" && refusedByTheBus;
        return refusedByTheBus;
    };
    if (!ping(genuine) || !callAll()) {
        state.SkipWithError("the genuine client was refused, or an outsider was not");
        return;
    }
    double tickCpu = 0;
    double outsiderCpu = 0;
    bool up = false;
    for (auto _ : state) {
        const double start = bench.loopCpuMicros();
        bool ok = genuineTick(genuine, up);
        const double afterTick = bench.loopCpuMicros();
        // Every outsider has its answer when this returns: a call that reached
        // the helper has had its work done.
        ok = callAll() && ok;
        const double afterOutsiders = bench.loopCpuMicros();
        if (!ok) {
            state.SkipWithError("a call failed, or an outsider got through");
            break;
        }
        tickCpu += afterTick - start;
        outsiderCpu += afterOutsiders - afterTick;
    }
    const auto ticks = static_cast<double>(state.iterations());
    state.counters["tick_cpu_us"] = tickCpu / ticks;
    state.counters["outsider_cpu_us"] = outsiderCpu / ticks / callers;
    state.counters["tick_with_outsiders_vs_tick"] = (tickCpu + outsiderCpu) / tickCpu;
}
BENCHMARK(BM_FiftyCallersOutsideTheGroup)->Iterations(200)->UseRealTime();

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

long openDescriptors()
{
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

void BM_FiftyClientsForAMinute(benchmark::State& state)
{
    constexpr int clients = 50;
    const char* configured = std::getenv("TAVRIX_LOAD_SECONDS");
    const auto duration =
        std::chrono::seconds(configured != nullptr ? std::max(1L, std::strtol(configured, nullptr, 10)) : 60L);
    (void)rig();
    for (auto _ : state) {
        const long rssBefore = residentKilobytes();
        const long fdsBefore = openDescriptors();
        std::atomic<long> errors{0};
        std::vector<std::vector<double>> micros(clients);
        std::vector<std::thread> threads;
        const auto end = std::chrono::steady_clock::now() + duration;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                sd_bus* bus = nullptr;
                if (sd_bus_open_system(&bus) < 0) {
                    ++errors;
                    return;
                }
                for (int call = 0; std::chrono::steady_clock::now() < end; ++call) {
                    const auto start = std::chrono::steady_clock::now();
                    // Mostly targets (half skipped by the deadband), a ping between.
                    bool ok = true;
                    if (call % 4 == 3) {
                        sd_bus_error error{};
                        ok = sd_bus_call_method(bus, "app.tavrix.helper", "/app/tavrix/helper", "app.tavrix.Helper1",
                                 "PingHeartbeat", &error, nullptr, "")
                            >= 0;
                        sd_bus_error_free(&error);
                    } else {
                        ok = applyFanTarget(bus, 2000 + 100 * ((call + i) % 2));
                    }
                    if (!ok)
                        ++errors;
                    micros[static_cast<std::size_t>(i)].push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
                }
                sd_bus_flush_close_unref(bus);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        std::vector<double> all;
        for (const auto& some : micros)
            all.insert(all.end(), some.begin(), some.end());
        std::sort(all.begin(), all.end());
        const double seconds = std::chrono::duration<double>(duration).count();
        state.counters["calls_per_s"] = static_cast<double>(all.size()) / seconds;
        state.counters["p99_us"] = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
        state.counters["errors"] = static_cast<double>(errors.load());
        state.counters["rss_kB_before"] = static_cast<double>(rssBefore);
        state.counters["rss_kB_after"] = static_cast<double>(residentKilobytes());
        state.counters["fds_before"] = static_cast<double>(fdsBefore);
        state.counters["fds_after"] = static_cast<double>(openDescriptors());
    }
}
BENCHMARK(BM_FiftyClientsForAMinute)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace tavrix
