// TavrixSMCSimulator: serves a simulated SMC on a Unix socket, controls a
// running one, or takes a read-only look at one through the live driver.

#include "ControlClient.h"
#include "MachineProfile.h"
#include "ReadOnlyLook.h"
#include "SimulatorCommandLine.h"
#include "SimulatorServer.h"

#include "SMCBridge/Driver/LiveSMCDriver.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

using namespace tavrix;
using namespace tavrix::simulator;

std::atomic<SimulatorServer*> runningServer{nullptr};

extern "C" void stopOnSignal(int)
{
    if (SimulatorServer* server = runningServer.load())
        server->requestStop();
}

int serve(const ServeInvocation& invocation)
{
    auto machine = loadMachineProfile(invocation.profilePath);
    if (!machine) {
        std::cerr << "TavrixSMCSimulator: " << machine.error() << "\n";
        return 1;
    }
    auto device = SimulatedSMCDevice::create(std::move(machine).value());
    if (!device) {
        std::cerr << "TavrixSMCSimulator: profile " << invocation.profilePath << ": " << device.error() << "\n";
        return 1;
    }
    auto server = SimulatorServer::bind(*device, invocation.server);
    if (!server) {
        std::cerr << "TavrixSMCSimulator: " << server.error() << "\n";
        return 1;
    }

    runningServer.store(server->get());
    struct sigaction action { };
    action.sa_handler = stopOnSignal;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGTERM, &action, nullptr); // cannot fail for these signals
    (void)sigaction(SIGINT, &action, nullptr);

    const SimulatedSMCState state = (*device)->state();
    std::cout << "TavrixSMCSimulator: serving \"" << state.machineName << "\" (" << state.fans.size() << " fan(s), "
              << state.keyCount << " keys, "
              << "clock " << (invocation.server.realTimeClock ? "realtime" : "manual") << ") on "
              << (*server)->socketPath() << ", control on " << (*server)->controlSocketPath() << std::endl;

    auto result = (*server)->run();
    runningServer.store(nullptr);
    if (!result) {
        std::cerr << "TavrixSMCSimulator: " << result.error() << "\n";
        return 1;
    }
    return 0;
}

int control(const ControlInvocation& invocation)
{
    auto answer = sendControlCommand(invocation.controlSocketPath, invocation.command);
    if (!answer) {
        std::cerr << "TavrixSMCSimulator: " << answer.error() << "\n";
        return 1;
    }
    (answer->ok ? std::cout : std::cerr) << answer->text << std::flush;
    return answer->ok ? 0 : 1;
}

int look(const LookInvocation& invocation)
{
    // The driver would only say the service is unavailable; which socket,
    // and why, is said here.
    const auto connected = connectToSimulator(invocation.socketPath, std::chrono::seconds(10));
    if (!connected) {
        std::cerr << "TavrixSMCSimulator: look: " << connected.error() << "\n";
        return 1;
    }
    (void)::close(*connected); // it answers; the driver makes its own connections
    LiveSMCDriver driver(SMCUserClientSettings::unixSocket(invocation.socketPath), false);
    const ReadOnlyLook result = takeReadOnlyLook(driver);
    std::cout << result.text << std::flush;
    return result.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The service's own socket, whichever backend TAVRIX_SMC would choose.
    const char* socket = std::getenv(std::string(SMCUserClientSettings::socketPathVariable).c_str());
    auto invocation = parseCommandLine(arguments, SMCUserClientSettings::fromEnvironmentValue(socket).socketPath());
    if (!invocation) {
        std::cerr << "TavrixSMCSimulator: " << invocation.error() << "\n\n" << usageText();
        return 2;
    }
    return std::visit(
        [](const auto& what) -> int {
            using T = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<T, ServeInvocation>)
                return serve(what);
            else if constexpr (std::is_same_v<T, ControlInvocation>)
                return control(what);
            else if constexpr (std::is_same_v<T, LookInvocation>)
                return look(what);
            else if constexpr (std::is_same_v<T, VersionInvocation>) {
                std::cout << "TavrixSMCSimulator " << TAVRIX_VERSION << '\n';
                return 0;
            } else {
                std::cout << usageText();
                return 0;
            }
        },
        *invocation);
}
