// The helper's command service as a client drives it: a sequence of
// commands with arbitrary arguments and pauses, on the live driver over the
// shipped two-fan laptop. Properties: refused arguments write nothing and
// get the refusal; an accepted target lies within the fan's range (and at
// or below its acoustic ceiling) and is what the SMC holds; a restore, or
// the watchdog after ten silent seconds, leaves every fan automatic.
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "SMCBridge/Simulation/InProcessSMCUserClient.h"
#include "TavrixHelper/FailsafeController.h"
#include "TavrixHelper/HelperXPCService.h"

#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <limits>

using namespace tavrix;

namespace {

double anyNumber(FuzzedDataProvider& input)
{
    static const double special[] = {-1, -0.0, 0, 1200, 5800, 9000, -2, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e300, 3000.5};
    if (input.ConsumeBool())
        return special[input.ConsumeIntegralInRange<std::size_t>(0, std::size(special) - 1)];
    return input.ConsumeFloatingPoint<double>();
}

bool allAutomatic(const SimulatedSMCDevice& device)
{
    for (const SimulatedFanState& fan : device.state().fans)
        if (fan.isManual)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    auto device = fuzz::freshDevice();
    auto driver = std::make_shared<LiveSMCDriver>(
        SMCUserClientSettings::userClient(std::make_shared<InProcessSMCUserClient>(device)), true);
    BootTime now{std::chrono::seconds(1000)};
    auto clock = [&now] { return now; };
    auto failsafe = FailsafeController::create(driver, {}, clock);
    HelperXPCService::Options options;
    options.clock = clock;
    options.watchdogTimer = false;
    options.scheduler = [](std::chrono::milliseconds, std::function<void()>) {};
    auto service = HelperXPCService::create(
        driver, failsafe, nullptr, [] {}, options);

    for (int command = 0; command < 64 && input.remaining_bytes() > 0; ++command) {
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            const std::int64_t fan = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int64_t>(-2, 17)
                                                         : input.ConsumeIntegral<std::int64_t>();
            const double rpm = anyNumber(input);
            const double ceiling = anyNumber(input);
            const SimulatedSMCState before = device->state();
            bool replied = false;
            service->applyFanTarget(
                fan, rpm, ceiling, [&](bool ok, double applied, std::optional<std::string> message) {
                    replied = true;
                    if (!HelperXPCService::areValidFanTargetArguments(fan, rpm, ceiling)) {
                        FUZZ_CHECK(!ok && applied == 0
                            && message == std::string(HelperXPCService::invalidFanTargetArgumentsMessage));
                        FUZZ_CHECK(device->state() == before);
                        return;
                    }
                    if (!ok)
                        return; // a fan the machine does not have
                    const SimulatedFan& range = device->machine().fans.at(static_cast<std::size_t>(fan));
                    FUZZ_CHECK(applied >= range.minRPM && applied <= range.maxRPM);
                    if (ceiling >= 0)
                        FUZZ_CHECK(applied <= std::max(ceiling, range.minRPM));
                    FUZZ_CHECK(
                        std::abs(device->state().fans.at(static_cast<std::size_t>(fan)).targetRPM - applied) < 1);
                });
            FUZZ_CHECK(replied);
            break;
        }
        case 1:
            service->restoreAutomaticControl([](bool ok, std::optional<std::string>) { FUZZ_CHECK(ok); });
            FUZZ_CHECK(allAutomatic(*device));
            break;
        case 2:
            service->pingHeartbeat([](bool ok, std::string) { FUZZ_CHECK(ok); });
            break;
        case 3:
            service->queryHealthStatus([&](bool ok, bool manual, std::string) {
                FUZZ_CHECK(ok);
                if (!manual)
                    FUZZ_CHECK(allAutomatic(*device));
            });
            break;
        case 4: {
            now += std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(0, 15'000));
            const bool expired = failsafe->hasHeartbeatExpired(now);
            service->watchdogTick(now);
            if (expired)
                FUZZ_CHECK(allAutomatic(*device));
            break;
        }
        }
    }
    return 0;
}
