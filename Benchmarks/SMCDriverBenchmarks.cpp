// The live driver's discovery and one full telemetry poll, against the
// simulated SMC in this process and against the simulator service over its
// Unix socket.

#include "MachineProfile.h"
#include "SimulatorServer.h"

#include "SMCBridge/Simulation/InProcessSMCUserClient.h"
#include "SMCBridge/Driver/LiveSMCDriver.h"

#include <benchmark/benchmark.h>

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
        machine.otherKeys.push_back(SimulatedKey{SMCKey(text), smcTypeCode("flt "), 4, {0, 0, 0, 0}, SMCKeyAccess::readOnly()});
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
        m_server = simulator::SimulatorServer::bind(SimulatedSMCDevice::create(std::move(machine)).value(), options).value();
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

void discover(benchmark::State& state, LiveSMCDriver& driver)
{
    for (auto _ : state) {
        if (!driver.rebindConnection())
            state.SkipWithError("rebind failed");
        auto capability = driver.hardwareCapability();
        benchmark::DoNotOptimize(capability);
    }
}

void poll(benchmark::State& state, LiveSMCDriver& driver)
{
    for (auto _ : state) {
        auto capability = driver.hardwareCapability();
        auto reading = driver.readThermalReading();
        auto fans = driver.readFans();
        if (!capability || !reading || !fans)
            state.SkipWithError("telemetry failed");
        benchmark::DoNotOptimize(reading);
        benchmark::DoNotOptimize(fans);
    }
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
    poll(state, driver);
}
BENCHMARK(BM_TelemetryPollOverSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
