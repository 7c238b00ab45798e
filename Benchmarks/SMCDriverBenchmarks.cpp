// The live driver's discovery and one full telemetry poll, against the
// simulated SMC in this process and against the simulator service over its
// Unix socket. Over the socket each figure also comes record by record (the
// driver's traffic as a service without batches gets it, which is what every
// poll cost before batches), and the poll as a multiple of one bare round
// trip of the same socket, measured in the same run.

#include "MachineProfile.h"
#include "SimulatorServer.h"

#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SocketSMCUserClient.h"
#include "SMCBridge/Simulation/InProcessSMCUserClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace {

using namespace tavrix;

SimulatedMachine twoFanLaptop()
{
    auto machine = simulator::loadMachineProfile(std::string(TAVRIX_SMC_PROFILES_DIR) + "/two-fan-laptop.json");
    if (!machine) {
        std::fprintf(stderr, "%s\n", machine.error().c_str());
        std::abort();
    }
    return std::move(machine).value();
}

// The laptop grown to 2,048 keys, the most discovery enumerates.
SimulatedMachine laptopWith2048Keys()
{
    SimulatedMachine machine = twoFanLaptop();
    const std::size_t have = SimulatedSMCDevice::create(machine).value()->state().keyCount;
    for (std::size_t i = 0; have + i < 2048; ++i) {
        char text[5];
        std::snprintf(text, sizeof text, "X%03zX", i);
        machine.otherKeys.push_back(
            SimulatedKey{SMCKey(text), smcTypeCode("flt "), 4, {0, 0, 0, 0}, SMCKeyAccess::readOnly()});
    }
    return machine;
}

// The simulator service on a private socket, served by a thread.
class ServiceThread {
public:
    explicit ServiceThread(SimulatedMachine machine)
    {
        char pattern[] = "/tmp/tavrix-bench-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        simulator::SimulatorServerOptions options;
        options.socketPath = m_dir + "/smc.sock";
        options.realTimeClock = false;
        m_server =
            simulator::SimulatorServer::bind(SimulatedSMCDevice::create(std::move(machine)).value(), options).value();
        m_thread = std::thread([this] { (void)m_server->run(); });
    }
    ~ServiceThread()
    {
        m_server->requestStop();
        m_thread.join();
        m_server.reset();
        std::filesystem::remove_all(m_dir);
    }
    std::string socketPath() const { return m_server->socketPath(); }

private:
    std::string m_dir;
    std::unique_ptr<simulator::SimulatorServer> m_server;
    std::thread m_thread;
};

// The socket client with its batches hidden: every record is an exchange.
class RecordByRecordClient final : public SMCUserClient {
public:
    explicit RecordByRecordClient(const std::string& socketPath)
        : m_inner(socketPath)
    { }
    Result<SMCConnectionHandle, SMCIOReturn> openService(std::string_view serviceClass) override
    {
        return m_inner.openService(serviceClass);
    }
    SMCIOReturn callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
        std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override
    {
        return m_inner.callStructMethod(connection, selector, input, output);
    }
    void closeService(SMCConnectionHandle connection) override { m_inner.closeService(connection); }

private:
    SocketSMCUserClient m_inner;
};

// The median of single-record reads of "#KEY" on a connection of its own.
double bareRoundTripMicros(const std::string& socketPath, int count = 2000)
{
    SocketSMCUserClient client(socketPath);
    auto handle = client.openService(SMCUserClient::smcServiceClass);
    if (!handle)
        return 0;
    SMCKeyData_t request;
    request.key = SMCKey::keyCount.rawValue();
    request.dataSize = 4;
    request.command = static_cast<std::uint8_t>(SMCCommand::readValue);
    const SMCKeyData_t::Bytes input = request.bytes();
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        SMCKeyData_t::Bytes output{};
        const auto start = std::chrono::steady_clock::now();
        (void)client.callStructMethod(*handle, SMCUserClient::smcStructSelector, input, output);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    client.closeService(*handle);
    std::sort(micros.begin(), micros.end());
    return micros[micros.size() / 2];
}

void discover(benchmark::State& state, LiveSMCDriver& driver)
{
    for (auto _ : state) {
        if (!driver.rebindConnection())
            state.SkipWithError("rebind failed");
        auto capability = driver.hardwareCapability();
        benchmark::DoNotOptimize(capability);
    }
}

void poll(benchmark::State& state, LiveSMCDriver& driver, const std::string& floorSocket = {})
{
    // The floor first, then the same number of polls, alternating in blocks
    // so that both see the same moment of the machine.
    std::vector<double> floors;
    std::vector<double> polls;
    for (auto _ : state) {
        if (!floorSocket.empty() && polls.size() % 500 == 0) {
            state.PauseTiming();
            floors.push_back(bareRoundTripMicros(floorSocket, 200));
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        auto capability = driver.hardwareCapability();
        auto reading = driver.readThermalReading();
        auto fans = driver.readFans();
        if (!capability || !reading || !fans)
            state.SkipWithError("telemetry failed");
        benchmark::DoNotOptimize(reading);
        benchmark::DoNotOptimize(fans);
        polls.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (floors.empty() || polls.empty())
        return;
    std::sort(floors.begin(), floors.end());
    std::sort(polls.begin(), polls.end());
    const double floor = floors[floors.size() / 2];
    state.counters["round_trip_us"] = floor;
    state.counters["poll_p50_us"] = polls[polls.size() / 2];
    state.counters["vs_round_trip"] = polls[polls.size() / 2] / floor;
}

void BM_Discovery2048KeysInProcess(benchmark::State& state)
{
    auto device = SimulatedSMCDevice::create(laptopWith2048Keys()).value();
    LiveSMCDriver driver(SMCUserClientSettings::userClient(std::make_shared<InProcessSMCUserClient>(device)), false);
    discover(state, driver);
}
BENCHMARK(BM_Discovery2048KeysInProcess)->Unit(benchmark::kMillisecond);

void BM_Discovery2048KeysOverSocket(benchmark::State& state)
{
    ServiceThread service(laptopWith2048Keys());
    LiveSMCDriver driver(SMCUserClientSettings::unixSocket(service.socketPath()), false);
    discover(state, driver);
}
BENCHMARK(BM_Discovery2048KeysOverSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Discovery2048KeysOverSocketRecordByRecord(benchmark::State& state)
{
    ServiceThread service(laptopWith2048Keys());
    LiveSMCDriver driver(
        SMCUserClientSettings::userClient(std::make_shared<RecordByRecordClient>(service.socketPath())), false);
    discover(state, driver);
}
BENCHMARK(BM_Discovery2048KeysOverSocketRecordByRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TelemetryPollInProcess(benchmark::State& state)
{
    auto device = SimulatedSMCDevice::create(twoFanLaptop()).value();
    LiveSMCDriver driver(SMCUserClientSettings::userClient(std::make_shared<InProcessSMCUserClient>(device)), false);
    poll(state, driver);
}
BENCHMARK(BM_TelemetryPollInProcess)->Unit(benchmark::kMicrosecond);

void BM_TelemetryPollOverSocket(benchmark::State& state)
{
    ServiceThread service(twoFanLaptop());
    LiveSMCDriver driver(SMCUserClientSettings::unixSocket(service.socketPath()), false);
    poll(state, driver, service.socketPath());
}
BENCHMARK(BM_TelemetryPollOverSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TelemetryPollOverSocketRecordByRecord(benchmark::State& state)
{
    ServiceThread service(twoFanLaptop());
    LiveSMCDriver driver(
        SMCUserClientSettings::userClient(std::make_shared<RecordByRecordClient>(service.socketPath())), false);
    poll(state, driver, service.socketPath());
}
BENCHMARK(BM_TelemetryPollOverSocketRecordByRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
