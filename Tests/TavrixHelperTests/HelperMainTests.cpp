/*
 * Runs the helper's command-line entry point inside the test process and checks exit codes and
 * printed text against fake or simulated SMC drivers. The tests go from the inside out: first the
 * probe and its line formatters, then the choice of a mode from the arguments, then whole runs in
 * which injected dependencies supply the driver and capture both output streams. A failed probe
 * reports its error on the same stream as its results, while a failed restore reports on the error
 * stream and leaves the output stream empty.
 */
#include "TavrixHelper/HelperMain.h"

#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Simulation/InProcessSMCUserClient.h"
#include "SMCBridge/Simulation/SimulatedSMCDevice.h"
#include "ScriptedDriver.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavrix {
namespace {

using testing::faults;
using testing::ScriptedDriver;

TEST(HelperMainTest, ProbeLinesAndFormats)
{
    auto driver = std::make_shared<ScriptedDriver>();
    // Puts fan 1 in manual mode while fan 0 stays automatic, so one probe shows both forms of a
    // fan line: "target=nil, manual=false" and "target=2500, manual=true".
    ASSERT_TRUE(driver->setFanTargetRPM(1, 2500));
    std::ostringstream out;
    EXPECT_EQ(HelperMain::runReadOnlyProbe(*driver, out), 0);
    EXPECT_EQ(out.str(),
        "fanCount: 2 (isFanless: false)\n"
        "surfaceMetricKind: Palm Rest\n"
        "discoveredKeys (4): TB0T, Tp09, Tp0T, Ts0P\n"
        "Fan 0: current=1500 RPM, min=1200, max=5800, target=nil, manual=false\n"
        "Fan 1: current=2500 RPM, min=1200, max=5800, target=2500, manual=true\n"
        "Thermal: socMax=64.0C, socAvg=55.0C, surface=34.0C (Palm Rest), comfort=Cool, override=none\n");

    // Rounding and the other labels.
    EXPECT_EQ(HelperMain::fanLine(FanInfo{3, 1234.6, 1200.4, 5799.5, 2000.49, false}),
        "Fan 3: current=1235 RPM, min=1200, max=5800, target=2000, manual=false");
    // 71.25 is exactly representable in binary, so it is a true tie at one decimal and is expected
    // as 71.2, the even neighbour, not 71.3. 60.04 simply drops to 60.0.
    const ThermalReading reading(71.25, 60.04, 41.0, SurfaceMetricKind::enclosure,
        SMCOverrideState::macOSSafetyOverride(0, 3400, 3000), WallTime());
    // The expected line takes its ending from the same badge label, so the test checks that the
    // label is printed without fixing its wording. The label is optional and has to be checked
    // before it is dereferenced below.
    const auto badge = SMCOverrideState::macOSSafetyOverride(0, 3400, 3000).badgeLabel();
    ASSERT_TRUE(badge.has_value());
    EXPECT_EQ(HelperMain::thermalLine(reading),
        "Thermal: socMax=71.2C, socAvg=60.0C, surface=41.0C (Enclosure), comfort=Hot, override=" + std::string(*badge));
}

// The mock's answers, except that the fans or the temperatures cannot be read.
class ProbeReadFails final : public SMCDriverProtocol {
public:
    // Selects the one read that fails. Every other call goes to the mock, so the probe gets as far
    // as that read before it stops.
    enum class Read {
        fans,
        thermal
    };
    explicit ProbeReadFails(Read failing)
        : m_failing(failing)
    { }

    SMCResult<HardwareCapability> hardwareCapability() override { return m_mock.hardwareCapability(); }
    SMCResult<std::vector<FanInfo>> readFans() override
    {
        if (m_failing == Read::fans)
            return SMCError::readFailed(std::string(SMCKey::fanCount.description()), 132);
        return m_mock.readFans();
    }
    SMCResult<ThermalReading> readThermalReading() override
    {
        if (m_failing == Read::thermal)
            return SMCError::readFailed(std::string(SMCKey::socPerformanceCore.description()), 132);
        return m_mock.readThermalReading();
    }
    SMCResult<void> unlockManualControl() override { return m_mock.unlockManualControl(); }
    SMCResult<double> setFanTargetRPM(int fanIndex, double rpm, std::optional<double> acousticCeiling) override
    {
        return m_mock.setFanTargetRPM(fanIndex, rpm, acousticCeiling);
    }
    SMCResult<void> restoreAutomaticControl() override { return m_mock.restoreAutomaticControl(); }
    SMCResult<void> rebindConnection() override { return m_mock.rebindConnection(); }
    ReadinessCheckResult runReadinessSelfTest() override { return m_mock.runReadinessSelfTest(); }

private:
    Read m_failing;
    // Same temperatures as the first test expects from its driver: 64 maximum, 55 average, 34
    // surface.
    MockSMCDriver m_mock{faults(), 64, 55, 34};
};

TEST(HelperMainTest, ProbeOnAFanlessMachineAndOnErrors)
{
    // The first flag makes the machine fanless. The keys given here are the ones the probe lists,
    // in this order: TB0T, then Tp09.
    MockSMCDriver fanless(MockFaultConfiguration(true, false, false, false, false, 0, 0), 50, 45, 30,
        {SMCKey::enclosureBattery, SMCKey::socEfficiencyCore});
    std::ostringstream out;
    // Having no fans is not an error: the probe goes straight from the keys to the thermal line
    // and still returns 0.
    EXPECT_EQ(HelperMain::runReadOnlyProbe(fanless, out), 0);
    EXPECT_EQ(out.str(),
        "fanCount: 0 (isFanless: true)\n"
        "surfaceMetricKind: Enclosure\n"
        "discoveredKeys (2): TB0T, Tp09\n"
        "Thermal: socMax=50.0C, socAvg=45.0C, surface=30.0C (Enclosure), comfort=Cool, override=none\n");

    // The first failing read ends the probe; what was printed stays.
    MockSMCDriver stale(faults(false, 600, true), 50, 45, 30);
    std::ostringstream staleOut;
    EXPECT_EQ(HelperMain::runReadOnlyProbe(stale, staleOut), 1);
    // The whole output is the error line, so the stale connection was reported before the fan
    // count could be printed.
    EXPECT_EQ(staleOut.str(), "Probe error: SMC connection handle is stale after sleep and must be reopened.\n");

    // A later read failing leaves the lines before it.
    const std::string capabilityLines = "fanCount: 2 (isFanless: false)\n"
                                        "surfaceMetricKind: Palm Rest\n";
    ProbeReadFails fans(ProbeReadFails::Read::fans);
    std::ostringstream fansOut;
    EXPECT_EQ(HelperMain::runReadOnlyProbe(fans, fansOut), 1);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" check. The keys line that follows the prefix is left unchecked.
    EXPECT_EQ(fansOut.str().rfind(capabilityLines, 0), 0u) << fansOut.str();
    // The leading newline requires the error to stand on its own line, and matching at the end
    // shows that no thermal line follows it. The text comes from the same error factory, so a
    // change of wording there does not break the test.
    EXPECT_TRUE(fansOut.str().ends_with("\nProbe error: "
        + SMCError::readFailed(std::string(SMCKey::fanCount.description()), 132).description() + "\n"))
        << fansOut.str();
    EXPECT_EQ(fansOut.str().find("Fan 0"), std::string::npos);

    ProbeReadFails thermal(ProbeReadFails::Read::thermal);
    std::ostringstream thermalOut;
    EXPECT_EQ(HelperMain::runReadOnlyProbe(thermal, thermalOut), 1);
    // Fans are printed before the temperatures are read, so the line of the last fan must already
    // be there when the thermal read fails.
    EXPECT_NE(thermalOut.str().find("\nFan 1: "), std::string::npos) << thermalOut.str();
    EXPECT_TRUE(thermalOut.str().ends_with("\nProbe error: "
        + SMCError::readFailed(std::string(SMCKey::socPerformanceCore.description()), 132).description() + "\n"))
        << thermalOut.str();
}

TEST(HelperMainTest, TheExactOptionTextsChooseTheModeAndAnythingElseIsRefused)
{
    using Mode = HelperMain::Mode;
    // The refusal stays empty for every accepted mode, and the loop compares it too, so a mode
    // that is accepted but leaves a message behind also fails.
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
        std::string refusal;
    };
    // Refusals name the first offending argument: "x --self-check y" reports 'x'. A long option is
    // named without its value, so "--bogus=1" gives '--bogus', while a single dash is read as a
    // short option, so "-self-check" gives '-s'. Prefixes such as "--self" are not completed to
    // the full option. After "--" everything is a plain argument, and a lone "-" counts as one as
    // well.
    const Case cases[] = {
        {{}, Mode::daemon, {}},
        {{"--help"}, Mode::help, {}},
        {{"--version"}, Mode::version, {}},
        {{"--probe-readonly"}, Mode::readOnlyProbe, {}},
        {{"--self-check"}, Mode::selfCheck, {}},
        {{"--restore-automatic-control"}, Mode::restore, {}},
        {{"--calibrate"}, Mode::calibrate, {}},
        // Handing the fans back wins over measuring them.
        {{"--calibrate", "--restore-automatic-control"}, Mode::restore, {}},
        {{"--calib"}, Mode::refused, "unknown option '--calib'"},
        // Wherever it stands, help wins, then the version, the probe, the
        // self-check.
        {{"--restore-automatic-control", "--self-check"}, Mode::selfCheck, {}},
        {{"--self-check", "--restore-automatic-control", "--probe-readonly"}, Mode::readOnlyProbe, {}},
        {{"--probe-readonly", "--help"}, Mode::help, {}},
        // Anything else is refused: it never starts the daemon.
        {{"--bogus"}, Mode::refused, "unknown option '--bogus'"},
        {{"--verbose", "--restore-automatic-control"}, Mode::refused, "unknown option '--verbose'"},
        {{"--bogus=1"}, Mode::refused, "unknown option '--bogus'"},
        {{"-x", "--self-check"}, Mode::refused, "unknown option '-x'"},
        {{"-h"}, Mode::refused, "unknown option '-h'"},
        {{"--self"}, Mode::refused, "unknown option '--self'"},
        {{"--probe"}, Mode::refused, "unknown option '--probe'"},
        {{"--self-check=yes"}, Mode::refused, "option '--self-check' takes no value"},
        {{"-self-check"}, Mode::refused, "unknown option '-s'"},
        {{"self-check"}, Mode::refused, "unexpected argument 'self-check'"},
        {{"x", "--self-check", "y"}, Mode::refused, "unexpected argument 'x'"},
        {{"--self-check", "--", "y"}, Mode::refused, "unexpected argument 'y'"},
        {{"-"}, Mode::refused, "unexpected argument '-'"},
    };
    for (const Case& c : cases) {
        // Joins the arguments only to identify the row in a failure message; it is empty for the
        // row without arguments.
        std::string line;
        for (const std::string& argument : c.arguments)
            line += argument + " ";
        const HelperMain::ModeChoice choice = HelperMain::modeFor(c.arguments);
        EXPECT_EQ(choice.mode, c.mode) << line;
        EXPECT_EQ(choice.refusal, c.refusal) << line;
    }
}

TEST(HelperMainTest, ModesChooseTheirDriverAndSelfCheckPrintsOneLine)
{
    auto driver = std::make_shared<ScriptedDriver>();
    // Records the write permission requested at each driver creation. Comparing the whole vector
    // with a single false also proves that the probe asked for just one driver.
    std::vector<bool> writingDrivers;
    std::ostringstream out;
    std::ostringstream err;
    HelperMain::Dependencies dependencies;
    // Hands out the same driver on every run, so fan state and faults set between runs carry over
    // into the next one.
    dependencies.makeDriver = [&](bool allowPrivilegedWrites) -> std::shared_ptr<SMCDriverProtocol> {
        writingDrivers.push_back(allowPrivilegedWrites);
        return driver;
    };
    dependencies.makeValidator = [] { return std::shared_ptr<const ClientValidating>(); };
    dependencies.out = &out;
    dependencies.err = &err;

    // The probe wins wherever it stands.
    EXPECT_EQ(HelperMain::run({"--self-check", "--probe-readonly"}, dependencies), 0);
    EXPECT_EQ(writingDrivers, std::vector<bool>{false});
    EXPECT_EQ(out.str().rfind("fanCount: 2", 0), 0u);

    // Empties the captured text so that the exact comparison below covers this run alone.
    out.str("");
    // Starts from manual mode; otherwise finding the fan automatic after the self-check would
    // prove nothing.
    ASSERT_TRUE(driver->setFanTargetRPM(0, 3000));
    EXPECT_EQ(HelperMain::run({"--self-check"}, dependencies), 0);
    EXPECT_EQ(writingDrivers.back(), true);
    EXPECT_EQ(out.str(), "Hardware ready \u2014 silent write and automatic failsafe restore verified.\n");
    EXPECT_FALSE(driver->fan().isManualMode);

    // A failing self-test still exits 0 and leaves the fans automatic.
    driver->mock.setFaults(MockFaultConfiguration(false, false, true, false, false, 0, 0));
    out.str("");
    EXPECT_EQ(HelperMain::run({"--self-check"}, dependencies), 0);
    EXPECT_EQ(out.str(), "Readiness check failed: macOS firmware rejected Ftst diagnostic unlock.\n");

    // Clears the unlock fault first, because the next line needs a successful write to make the
    // fan manual again.
    driver->mock.setFaults(faults());
    ASSERT_TRUE(driver->setFanTargetRPM(0, 3000));
    // The count is taken just before the run because earlier runs may have restored too; only the
    // difference of one matters.
    const int restores = driver->restores;
    EXPECT_EQ(HelperMain::run({"--restore-automatic-control"}, dependencies), 0);
    EXPECT_EQ(driver->restores, restores + 1);
    EXPECT_FALSE(driver->fan().isManualMode);
    // Covers all four runs above, so even the failed self-test wrote its message to the output
    // stream and nothing to the error stream.
    EXPECT_TRUE(err.str().empty());
}

TEST(HelperMainTest, RestoreThatReachesNoSMCSaysSoAndExitsOne)
{
    // No service at all, and a connection that went dead before the restore.
    const struct {
        // False leaves the device pointer null, which makes the factory below build a driver for a
        // socket path that does not exist. True creates a simulated machine with one fan and puts
        // it to sleep.
        bool sleptDevice;
        std::string error;
    } cases[] = {
        {false, "Restore error: AppleSMC service unavailable.\n"},
        {true, "Restore error: SMC connection handle is stale after sleep and must be reopened.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::shared_ptr<SimulatedSMCDevice> device;
        if (c.sleptDevice) {
            SimulatedMachine machine;
            machine.name = "one fan";
            machine.fans.push_back(SimulatedFan{});
            device = SimulatedSMCDevice::create(machine).value();
        }
        std::ostringstream out;
        std::ostringstream err;
        HelperMain::Dependencies dependencies;
        // Captures by reference, which is sound because the device, the streams and the
        // dependencies all live until the end of the same loop pass.
        dependencies.makeDriver = [&](bool allowPrivilegedWrites) -> std::shared_ptr<SMCDriverProtocol> {
            if (!device)
                return std::make_shared<LiveSMCDriver>(
                    SMCUserClientSettings::unixSocket("/nonexistent/smc.sock"), allowPrivilegedWrites);
            auto driver = std::make_shared<LiveSMCDriver>(
                SMCUserClientSettings::userClient(std::make_shared<InProcessSMCUserClient>(device)),
                allowPrivilegedWrites);
            // The sleep has to come after the driver is built, so that the connection it already
            // holds is the one that goes stale. The restore is expected to report this instead of
            // reopening the connection by itself.
            device->simulateSleep();
            return driver;
        };
        dependencies.makeValidator = [] { return std::shared_ptr<const ClientValidating>(); };
        dependencies.out = &out;
        dependencies.err = &err;
        // Unlike a failed self-check, which exits 0, a restore that could not reach the SMC must
        // exit 1, so that a caller can tell the fans were not handed back.
        EXPECT_EQ(HelperMain::run({"--restore-automatic-control"}, dependencies), 1);
        EXPECT_EQ(err.str(), c.error);
        EXPECT_TRUE(out.str().empty());
    }
}

} // namespace
} // namespace tavrix
