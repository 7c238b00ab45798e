// The whole chain as it runs on a machine: the real application (headless, on
// the live driver) as an ordinary user, the real helper as root trusting
// exactly that signed copy, a private system bus, a stand-in service manager
// and the SMC simulator service. The fans' state is read back from the
// simulator, never from the application.
#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/CurveEvaluator.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "SMCBridge/Policy/JSONCodingError.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"
#include "SMCBridge/Telemetry/FanInfo.h"

#include "AccessibilitySession.h"
#include "HeadlessApplication.h"
#include "HelperTraffic.h"
#include "PrivateSystemBus.h"
#include "SimulatorProcess.h"
#include "StandInLogind.h"
#include "TestProcess.h"
#include "VirtualDesktop.h"
#include "WaylandDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::AccessibilitySession;
using testing::AccessibleObject;
using testing::eventually;
using testing::HeadlessApplication;
using testing::HelperTraffic;
using testing::PrivateSystemBus;
using testing::Simulator;
using testing::StandInLogind;
using testing::TestProcess;
using testing::VirtualDesktop;
using testing::WaylandDesktop;

constexpr const char* helperName = "app.tavrix.helper";
constexpr const char* helperUnit = "app.tavrix.helper.service";
// The helper skips a target within this many RPM of the one it last wrote;
// the simulator prints targets rounded to whole RPM.
constexpr double deadbandRPM = 30.0 + 0.5;
// Long enough for the curve, the smoothing and the step limit to settle on a
// loaded machine (a tick every 2 s, at most 350 RPM up per tick).
constexpr auto settleLimit = 90s;

struct SimulatedFan {
    double targetRPM = 0;
    bool manual = false;
};

std::vector<std::string> sanitizerEnvironment()
{
    std::vector<std::string> environment;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    return environment;
}

std::string text(const json& state, const char* key)
{
    const auto it = state.find(key);
    return it != state.end() && it->is_string() ? it->get<std::string>() : std::string("<null>");
}

bool isTrue(const json& state, const char* key)
{
    const auto it = state.find(key);
    return it != state.end() && it->is_boolean() && it->get<bool>();
}

// The temperature the curve follows, as the application reported it.
std::optional<double> followedTemperature(const json& state, SensorSource source)
{
    const char* key = source == SensorSource::surface ? "surfaceCelsius"
        : source == SensorSource::socAverage          ? "socAverageCelsius"
                                                      : "socMaxCelsius";
    const auto reading = state.find("reading");
    if (reading == state.end() || !reading->is_object() || !reading->contains(key) || !(*reading)[key].is_number())
        return std::nullopt;
    return (*reading)[key].get<double>();
}

std::vector<FanInfo> reportedFans(const json& state)
{
    std::vector<FanInfo> fans;
    const auto list = state.find("fans");
    if (list == state.end() || !list->is_array())
        return fans;
    for (const json& fan : *list) {
        FanInfo info;
        info.index = fan.value("index", -1);
        info.currentRPM = fan.value("currentRPM", 0.0);
        info.minRPM = fan.value("minRPM", 0.0);
        info.maxRPM = fan.value("maxRPM", 0.0);
        fans.push_back(info);
    }
    return fans;
}

class WholeChainTest : public ::testing::Test {
public: // the fault table's cases reach into the chain
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP()
                << "needs root: only root may own the helper's bus name, and the application must run as another user";
        ASSERT_TRUE(bus.isRunning());
        // Installed as the helper expects: set-group-id to the application's group.
        ASSERT_TRUE(testing::giveApplicationGroup(TAVRIX_SYSTEM_TEST_APPLICATION, TAVRIX_TEST_APPLICATION_GID));
        // The application reads the simulator as another user; the data
        // socket is open to everyone, the control socket to root only.
        fs::permissions(simulator.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }

    void startServiceManager(const std::vector<std::string>& units)
    {
        TestProcess::Options options;
        options.arguments = {TAVRIX_FAKE_SYSTEMD, "--address", bus.address(), "--log", serviceManagerLog().string(),
            "--unit-file", TAVRIX_SYSTEM_TEST_HELPER_UNIT};
        for (const std::string& unit : units) {
            options.arguments.push_back("--unit");
            options.arguments.push_back(unit);
        }
        options.captureStderr = true;
        serviceManager = std::make_unique<TestProcess>(options);
        ASSERT_TRUE(eventually([&] { return bus.nameHasOwner("org.freedesktop.systemd1"); }))
            << serviceManager->readAll(1s);
    }

    void startHelper()
    {
        // Watching the bus before anything talks to the helper.
        traffic = std::make_unique<HelperTraffic>(bus.address());
        TestProcess::Options options;
        // Confined as its unit confines it (system-call filter, no network,
        // capabilities, /proc view, read-only system).
        options.arguments = {TAVRIX_UNIT_SANDBOX, TAVRIX_SYSTEM_TEST_HELPER_UNIT, "/usr/bin/env", "-i",
            "PATH=/usr/bin:/bin", "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "TAVRIX_SMC_SOCKET=" + simulator.socket};
        for (std::string& variable : sanitizerEnvironment())
            options.arguments.push_back(std::move(variable));
        options.arguments.push_back(TAVRIX_SYSTEM_TEST_HELPER);
        options.captureStderr = true;
        helper = std::make_unique<TestProcess>(options);
        ASSERT_TRUE(eventually([&] { return bus.nameHasOwner(helperName); })) << helper->readAll(1s);
        ASSERT_TRUE(eventually([&] { return traffic->isWatching(); })) << "dbus-monitor sees nothing on the bus";
    }

    void startApplication(ThermalProfile preset, std::function<void(const fs::path&)> prepareSettings = {},
        std::string display = {}, std::vector<std::string> sessionEnvironment = {})
    {
        application = std::make_unique<HeadlessApplication>(HeadlessApplication::Options{
            .executable = fs::canonical(TAVRIX_SYSTEM_TEST_APPLICATION).string(),
            .busAddress = bus.address(),
            .smcSocket = simulator.socket,
            .preset = preset,
            .prepareSettings = std::move(prepareSettings),
            .display = std::move(display),
            .sessionEnvironment = std::move(sessionEnvironment),
        });
        ASSERT_TRUE(application->started());
    }

    /// The chain as installed: the helper's unit enabled, the helper
    /// running, the application with `preset` stored for every power state.
    void startChain(ThermalProfile preset)
    {
        ASSERT_NO_FATAL_FAILURE(startServiceManager({std::string(helperUnit) + "=enabled"}));
        ASSERT_NO_FATAL_FAILURE(startHelper());
        ASSERT_NO_FATAL_FAILURE(startApplication(preset));
    }

    fs::path serviceManagerLog() const { return simulator.dir() / "service-manager.log"; }

    // "fan N: actual A rpm, target T rpm, mode M"
    std::vector<SimulatedFan> simulatedFans()
    {
        std::vector<SimulatedFan> fans;
        const std::string status = simulator.ctl("status").out;
        static const std::regex line(R"(fan (\d+): actual \S+ rpm, target (\S+) rpm, mode (\w+))");
        for (auto it = std::sregex_iterator(status.begin(), status.end(), line); it != std::sregex_iterator(); ++it)
            fans.push_back({std::stod((*it)[2]), (*it)[3] == "manual"});
        return fans;
    }

    bool allFans(bool manual)
    {
        const auto fans = simulatedFans();
        return !fans.empty()
            && std::all_of(fans.begin(), fans.end(), [&](const SimulatedFan& fan) { return fan.manual == manual; });
    }

    /// Reads states until the simulated fans are manual and each target is
    /// where `curve` puts that fan at the temperature the application
    /// reported, no further off than the helper's deadband; only states
    /// reporting at least `minimumCelsius` count. The simulator's targets.
    std::vector<double> waitUntilFansFollow(const FanCurveProfile& curve, double minimumCelsius, std::string& why)
    {
        std::vector<double> targets;
        const auto followed = application->waitForState(
            [&](const json& state) {
                const auto temperature = followedTemperature(state, curve.sensorSource);
                const std::vector<FanInfo> reported = reportedFans(state);
                if (text(state, "helperStatus") != "enabled" || !temperature || *temperature < minimumCelsius
                    || reported.empty())
                    return false;
                const std::vector<SimulatedFan> fans = simulatedFans();
                if (fans.size() != reported.size())
                    return false;
                std::ostringstream trace;
                trace << "at " << *temperature << " \u00B0C:";
                bool following = true;
                targets.clear();
                for (const FanInfo& fan : reported) {
                    const double expected = CurveEvaluator::targetRPM(*temperature, fan, curve);
                    const SimulatedFan& simulated = fans.at(static_cast<std::size_t>(fan.index));
                    trace << " fan " << fan.index << " expected " << expected << ", simulator " << simulated.targetRPM
                          << (simulated.manual ? " manual" : " auto") << ";";
                    following =
                        following && simulated.manual && std::abs(simulated.targetRPM - expected) <= deadbandRPM;
                    targets.push_back(simulated.targetRPM);
                }
                why = trace.str();
                return following;
            },
            settleLimit);
        if (!followed)
            targets.clear();
        return targets;
    }

    // Waits for `ticks` applied polls showing `helperStatus` and `profile`;
    // through all of them the fans stay automatic on the firmware's targets.
    void expectTicksLeaveTheFirmwareInCharge(int ticks, const std::string& helperStatus, const std::string& profile,
        const std::vector<SimulatedFan>& firmware)
    {
        int applied = 0;
        const auto enough = application->waitForState([&](const json& state) {
            if (text(state, "helperStatus") != helperStatus || text(state, "selectedProfile") != profile)
                return false;
            EXPECT_TRUE(allFans(false)) << diagnostics();
            return ++applied == ticks;
        });
        ASSERT_TRUE(enough) << diagnostics();
        const std::vector<SimulatedFan> now = simulatedFans();
        ASSERT_EQ(now.size(), firmware.size());
        for (std::size_t i = 0; i < now.size(); ++i)
            EXPECT_EQ(now[i].targetRPM, firmware[i].targetRPM) << "fan " << i << " was driven";
    }

    std::string diagnostics()
    {
        std::string out = "application:\n" + (application ? application->recentOutput() : std::string());
        out += "simulator:\n" + simulator.ctl("status").out;
        return out;
    }

    PrivateSystemBus bus;
    // A manual clock: temperatures hold still until a test steps the physics,
    // so the curve's target for the reported temperature is a fixed point.
    Simulator simulator{"two-fan-laptop.json"};
    std::unique_ptr<TestProcess> serviceManager;
    std::unique_ptr<HelperTraffic> traffic;
    std::unique_ptr<TestProcess> helper;
    std::unique_ptr<HeadlessApplication> application;
    std::unique_ptr<StandInLogind> logind;
};

TEST_F(WholeChainTest, TheStoredACPresetDrivesTheFansAlongItsCurveAndFollowsTheLoad)
{
    // A moderate load, settled: the surface sits inside the curve's span.
    simulator.ctl("load 30");
    simulator.ctl("step 3000");
    ASSERT_NO_FATAL_FAILURE(startChain(ThermalProfile::lapCool));
    const FanCurveProfile curve = FanCurveProfile::defaultPreset(ThermalProfile::lapCool);

    std::string why;
    const std::vector<double> before = waitUntilFansFollow(curve, -273.0, why);
    ASSERT_FALSE(before.empty()) << why << "\n" << diagnostics();
    const auto settled = application->nextState();
    ASSERT_TRUE(settled) << diagnostics();
    EXPECT_EQ(text(*settled, "selectedProfile"), "lapCool");
    EXPECT_EQ(text(*settled, "statusMessage"), "<null>");
    EXPECT_FALSE(isTrue(*settled, "isHandingOffControl"));
    const double cooler = followedTemperature(*settled, curve.sensorSource).value_or(0);
    // Above the curve's floor, so the fans are really on the curve, not at a bound.
    for (double target : before)
        EXPECT_GT(target, 1200 + 4600 * 0.15 + 100) << why;

    // Heavy load for a while: the surface warms and the targets follow it up.
    simulator.ctl("load 90");
    simulator.ctl("step 3000");
    const std::vector<double> after = waitUntilFansFollow(curve, cooler + 1.0, why);
    ASSERT_FALSE(after.empty()) << why << "\n" << diagnostics();
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_GT(after[i], before[i] + 300) << "fan " << i << ": " << why;
}

TEST_F(WholeChainTest, AutoLeavesTheFansWithTheFirmware)
{
    simulator.ctl("load 60");
    simulator.ctl("step 3000");
    const std::vector<SimulatedFan> firmware = simulatedFans();
    ASSERT_NO_FATAL_FAILURE(startChain(ThermalProfile::auto_));

    const int appliedTicks = 5;
    ASSERT_NO_FATAL_FAILURE(expectTicksLeaveTheFirmwareInCharge(appliedTicks, "enabled", "auto", firmware));
    // Every applied tick asks the helper once more to restore, and none sends a target.
    EXPECT_TRUE(eventually([&] { return traffic->calls("RestoreAutomaticControl") >= appliedTicks; }))
        << traffic->calls("RestoreAutomaticControl") << " restores for " << appliedTicks << " ticks";
    EXPECT_EQ(traffic->calls("ApplyFanTarget"), 0);
}

TEST_F(WholeChainTest, SigtermHandsTheFansBackBeforeTheApplicationExits)
{
    ASSERT_NO_FATAL_FAILURE(startChain(ThermalProfile::lapCool));
    ASSERT_TRUE(application->waitForState([&](const json&) { return allFans(true); })) << diagnostics();

    const int restoresBefore = traffic->calls("RestoreAutomaticControl");
    application->signal(SIGTERM);
    EXPECT_EQ(application->wait(30s), 0) << diagnostics();
    // The restore is synchronous at quit: automatic already at the first
    // look after the exit, long before the helper's 10 s watchdog, and
    // asked for by the application itself (the helper would also restore
    // when its client leaves the bus).
    EXPECT_TRUE(allFans(false)) << diagnostics();
    EXPECT_TRUE(eventually([&] { return traffic->calls("RestoreAutomaticControl") > restoresBefore; }));
    EXPECT_TRUE(bus.nameHasOwner(helperName));
}

// The tray application on a desktop, as a user meets it: its icon in the
// tray, the popover on a click, the icon following the machine's heat, and
// "Quit Tavrix" from the icon's menu handing the fans back.
TEST_F(WholeChainTest, TheTrayApplicationShowsTheMachineAndQuitHandsTheFansBack)
{
    if (!VirtualDesktop::isAvailable())
        GTEST_SKIP() << "needs Xvfb, trayer, xdotool, xwininfo and xwd";
    VirtualDesktop desktop;
    ASSERT_TRUE(desktop.isRunning()) << "Xvfb with trayer did not start";
    ASSERT_NO_FATAL_FAILURE(startServiceManager({std::string(helperUnit) + "=enabled"}));
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_NO_FATAL_FAILURE(startApplication(ThermalProfile::lapCool, {}, desktop.display()));

    std::optional<std::string> icon;
    ASSERT_TRUE(eventually([&] { return (icon = desktop.trayIcon("Tavrix")).has_value(); }, 20s))
        << "no Tavrix icon in the tray\n"
        << application->recentOutput();
    // The tray application prints no states: what it writes is read only to
    // show it when something fails.
    const auto output = [&] {
        (void)application->nextState(500ms);
        return application->recentOutput();
    };
    ASSERT_TRUE(eventually([&] { return allFans(true); }, 30s)) << "the preset never took the fans\n"
                                                                << output() << diagnostics();

    desktop.click(*icon, 1);
    ASSERT_TRUE(eventually([&] { return desktop.isWindowShown("Tavrix", 396); })) << "a click showed no popover";
    desktop.key("Escape");
    ASSERT_TRUE(eventually([&] { return !desktop.isWindowShown("Tavrix", 396); })) << "Escape left the popover";
    // Qt tells the application a moment after the focused popover hid that
    // none of its windows holds the focus (its first time here); a menu
    // opened before then is closed again.
    ASSERT_TRUE(application->waitForLine("applicationDidResignActive", 30s))
        << "the application stayed active after the popover hid\n"
        << application->recentOutput();

    // "Settings…" (the menu's first item), the Curves tab, and a drag of the
    // Standard curve's first point (30 °C, 15 % on a 600 × 480 window) up:
    // the fans follow the edited curve on the next ticks.
    double targetBefore = 0;
    for (const SimulatedFan& fan : simulatedFans())
        targetBefore = std::max(targetBefore, fan.targetRPM);
    desktop.click(*icon, 3);
    ASSERT_TRUE(eventually([&] { return desktop.isMenuShown("Tavrix", 396); })) << "a right click showed no menu";
    desktop.key("Down Return");
    std::optional<std::string> settings;
    ASSERT_TRUE(eventually([&] { return (settings = desktop.shownWindow("Tavrix Settings")).has_value(); }, 10s))
        << "\"Settings…\" opened no settings window";
    (void)desktop.run("xdotool mousemove --window " + *settings + " 295 24 click 1");
    std::this_thread::sleep_for(500ms);
    std::string drag = "xdotool mousemove --window " + *settings + " 190 304 mousedown 1";
    for (int step = 1; step <= 5; ++step)
        drag += " mousemove --window " + *settings + " " + std::to_string(190 + step * 12) + " "
            + std::to_string(304 - step * 20);
    (void)desktop.run(drag + " mouseup 1");
    EXPECT_TRUE(eventually(
        [&] {
            double target = 0;
            for (const SimulatedFan& fan : simulatedFans())
                target = std::max(target, fan.targetRPM);
            return target > targetBefore + 200;
        },
        20s))
        << "the fans did not follow the dragged curve\n"
        << diagnostics();
    (void)desktop.run("xdotool mousemove --window " + *settings + " 580 460 click 1 key ctrl+w");
    EXPECT_TRUE(eventually([&] { return !desktop.shownWindow("Tavrix Settings").has_value(); }))
        << "Ctrl+W did not close the settings window";
    EXPECT_TRUE(eventually([&] { return desktop.isWindowShown("Tavrix", 396); })) << "the popover did not come back";
    desktop.key("Escape");

    // Full load for a long while: the surface heats past the comfortable.
    const std::string coolIcon = desktop.imageHash(*icon);
    simulator.ctl("load 100");
    simulator.ctl("step 6000");
    EXPECT_TRUE(eventually([&] { return desktop.imageHash(*icon) != coolIcon; }, 20s))
        << "the icon did not follow the heat\n"
        << simulator.ctl("status").out;

    const int restoresBefore = traffic->calls("RestoreAutomaticControl");
    desktop.click(*icon, 3);
    ASSERT_TRUE(eventually([&] { return desktop.isMenuShown("Tavrix", 396); })) << "a right click showed no menu";
    desktop.key("Up Return"); // from no selection, Up picks the last item: "Quit Tavrix"
    EXPECT_EQ(application->wait(30s), 0) << application->recentOutput();
    EXPECT_TRUE(allFans(false)) << diagnostics();
    EXPECT_TRUE(eventually([&] { return traffic->calls("RestoreAutomaticControl") > restoresBefore; }));
    EXPECT_TRUE(bus.nameHasOwner(helperName));
}

std::string describe(const std::vector<AccessibleObject>& tree)
{
    std::string text;
    for (const AccessibleObject& object : tree) {
        text += std::string(static_cast<std::size_t>(object.depth) * 2, ' ') + object.role + " \"" + object.name + "\"";
        for (const std::string& state : object.states)
            text += " " + state;
        text += "\n";
    }
    return text;
}

// A screen reader's user and a keyboard-only user on the tray application
// as installed: the popover's, the settings window's and the tray menu's
// texts read over AT-SPI with nothing hidden among them, a preset and a
// settings tab chosen through their accessible actions and then with the
// keyboard alone, the fans following each preset.
TEST_F(WholeChainTest, AScreenReaderAndTheKeyboardAloneOperateTheTrayApplication)
{
    if (!VirtualDesktop::isAvailable() || !AccessibilitySession::isAvailable())
        GTEST_SKIP() << "needs Xvfb, trayer, xdotool, xwininfo, xwd and at-spi2-core";
    VirtualDesktop desktop;
    ASSERT_TRUE(desktop.isRunning()) << "Xvfb with trayer did not start";
    AccessibilitySession accessibility(65534); // the application's user
    ASSERT_TRUE(accessibility.isRunning()) << "no session bus, accessibility bus or screen-reader switch";
    ASSERT_NO_FATAL_FAILURE(startServiceManager({std::string(helperUnit) + "=enabled"}));
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_NO_FATAL_FAILURE(startApplication(ThermalProfile::auto_, {}, desktop.display(),
        {"DBUS_SESSION_BUS_ADDRESS=" + accessibility.sessionBusAddress(),
            "QT_LOGGING_RULES=app.tavrix.mac.ui.debug=true"}));
    const auto output = [&] {
        (void)application->nextState(500ms);
        return application->recentOutput();
    };
    std::optional<std::string> icon;
    ASSERT_TRUE(eventually([&] { return (icon = desktop.trayIcon("Tavrix")).has_value(); }, 20s))
        << "no Tavrix icon in the tray\n"
        << output();

    std::vector<AccessibleObject> tree;
    // Reads the tree until `condition` holds of it.
    const auto read = [&](const std::function<bool()>& condition) {
        return eventually(
            [&] {
                auto now = accessibility.tree("Tavrix");
                tree = now ? std::move(*now) : std::vector<AccessibleObject>();
                return condition();
            },
            30s);
    };
    // Whether the showing window `window` holds a showing object with that
    // role and name, in `state`.
    const auto has = [&](const std::string& window, const std::string& role, const std::string& name,
                         const std::string& state = "showing") {
        return std::any_of(tree.begin(), tree.end(), [&](const AccessibleObject& object) {
            return object.window == window && object.depth > 0 && object.role == role && object.name == name
                && object.has("showing") && object.has(state);
        });
    };
    // Whether the window named `window` is the active one (has the keyboard).
    const auto active = [&](const std::string& window) {
        return std::any_of(tree.begin(), tree.end(), [&](const AccessibleObject& object) {
            return object.depth == 0 && object.name == window && object.has("active");
        });
    };
    const auto act = [&](const std::string& window, const std::string& role, const std::string& name,
                         const std::string& action = "Press") {
        return accessibility.act("Tavrix", window, role, name, action);
    };
    const std::string popover = "Tavrix";
    const std::string settings = "Tavrix Settings";

    // Put away, the popover is an empty window to a screen reader; shown,
    // it reads its texts, Auto (the stored presets, which leave the fans to
    // the firmware) checked, nothing that is hidden.
    ASSERT_TRUE(read([&] { return !tree.empty(); })) << "the application is not on the accessibility bus\n" << output();
    for (const AccessibleObject& object : tree)
        EXPECT_TRUE(object.depth == 0) << "in the popover put away: " << object.role << " \"" << object.name << "\"";
    // A click on a busy machine may come before the icon takes clicks: one
    // more while no popover shows.
    ASSERT_TRUE(eventually(
        [&] {
            if (!desktop.isWindowShown("Tavrix", 396))
                desktop.click(*icon, 1);
            return eventually([&] { return desktop.isWindowShown("Tavrix", 396); }, 5s);
        },
        60s))
        << "a click showed no popover";
    ASSERT_TRUE(read([&] { return has(popover, "radio button", "Auto", "checked"); }))
        << "the popover is not on the accessibility bus as expected:\n"
        << describe(tree) << output();
    for (const auto& [role, name] : std::vector<std::pair<std::string, std::string>>{
             {"label", "Tavrix"}, {"panel", "Fan Preset"}, {"push button", "Settings\u2026"}, {"push button", "Quit"}})
        EXPECT_TRUE(has(popover, role, name)) << role << " \"" << name << "\"\n" << describe(tree);
    for (const AccessibleObject& object : tree)
        EXPECT_TRUE(object.has("showing") || object.depth == 0)
            << "hidden, yet in the tree: " << object.role << " \"" << object.name << "\" in " << object.window;
    EXPECT_TRUE(allFans(false)) << diagnostics();

    // Standard's accessible Press takes the fans; Tab reaches the checked
    // preset and the left arrow twice chooses Quiet, then Auto, which hands
    // them back.
    ASSERT_TRUE(act(popover, "radio button", "Standard")) << accessibility.lastOutput();
    EXPECT_TRUE(eventually([&] { return allFans(true); }, 30s)) << "Standard's Press left the fans alone\n"
                                                                << diagnostics();
    EXPECT_TRUE(read([&] { return has(popover, "radio button", "Standard", "checked") && active(popover); }))
        << describe(tree);
    desktop.key("Tab Left Left");
    EXPECT_TRUE(eventually([&] { return allFans(false); }, 30s)) << "Tab, Left, Left did not choose Auto\n"
                                                                 << diagnostics();
    EXPECT_TRUE(read([&] {
        return has(popover, "radio button", "Auto", "checked") && has(popover, "radio button", "Auto", "focused");
    })) << describe(tree);

    // The settings window through "Settings…"'s Press: its tabs say which
    // one is selected, Press selects another, the arrows the next.
    ASSERT_TRUE(act(popover, "push button", "Settings\u2026")) << accessibility.lastOutput();
    ASSERT_TRUE(read([&] { return has(settings, "page tab", "Rules", "selected"); }))
        << "no settings window with its tabs\n"
        << describe(tree);
    EXPECT_TRUE(has(settings, "check box", "Switch modes automatically", "checked")) << describe(tree);
    ASSERT_TRUE(act(settings, "page tab", "Curves")) << accessibility.lastOutput();
    EXPECT_TRUE(read([&] {
        return has(settings, "page tab", "Curves", "selected") && !has(settings, "page tab", "Rules", "selected")
            && has(settings, "radio button", "Standard", "checked")
            && !has(settings, "check box", "Switch modes automatically") && active(settings);
    })) << "Curves' Press did not show the curve editor on Standard\n"
        << describe(tree);
    desktop.key("Tab Right");
    EXPECT_TRUE(read([&] {
        return has(settings, "page tab", "System", "selected") && has(settings, "push button", "Run Check");
    })) << "Tab, Right did not show the System tab\n"
        << describe(tree);
    desktop.key("ctrl+w");
    ASSERT_TRUE(eventually([&] { return !desktop.shownWindow("Tavrix Settings").has_value(); }))
        << "Ctrl+W did not close the settings window";
    // The popover comes back a moment later, and the closed window is
    // released (the application says so with its debug messages on).
    ASSERT_TRUE(eventually([&] { return desktop.isWindowShown("Tavrix", 396); })) << "the popover did not come back";
    EXPECT_TRUE(eventually([&] {
        return output().find("released the window \"Tavrix Settings\"") != std::string::npos;
    })) << "the closed settings window was kept\n"
        << output();
    // Made again, it opens on the tab chosen last, every control readable
    // and working, and its close brings the popover back once more.
    ASSERT_TRUE(read([&] { return has(popover, "push button", "Settings\u2026"); })) << describe(tree);
    ASSERT_TRUE(act(popover, "push button", "Settings\u2026")) << accessibility.lastOutput();
    EXPECT_TRUE(read([&] {
        return has(settings, "page tab", "System", "selected") && has(settings, "push button", "Run Check")
            && !has(settings, "page tab", "Curves", "selected");
    })) << "the settings window made again is not on the tab chosen last\n"
        << describe(tree);
    ASSERT_TRUE(act(settings, "page tab", "Rules")) << accessibility.lastOutput();
    EXPECT_TRUE(read([&] {
        return has(settings, "page tab", "Rules", "selected")
            && has(settings, "check box", "Switch modes automatically", "checked");
    })) << "the settings window made again does not work\n"
        << describe(tree);
    desktop.key("ctrl+w");
    ASSERT_TRUE(eventually([&] { return !desktop.shownWindow("Tavrix Settings").has_value(); }))
        << "Ctrl+W did not close the settings window made again";
    ASSERT_TRUE(eventually([&] { return desktop.isWindowShown("Tavrix", 396); }))
        << "the popover did not come back after the second close";
    // Escape puts it away.
    application->skipWrittenLines();
    desktop.key("Escape");
    ASSERT_TRUE(eventually([&] { return !desktop.isWindowShown("Tavrix", 396); })) << "Escape left the popover";
    // A menu opened before Qt tells the application that none of its
    // windows holds the focus any more is closed again at once.
    ASSERT_TRUE(application->waitForLine("applicationDidResignActive", 30s))
        << "the application stayed active after the popover hid\n"
        << application->recentOutput();

    // "History…" by its Press: the range chosen there is the one the
    // window shows when it is made again after Ctrl+W released it.
    const std::string history = "Tavrix History";
    // A right click that comes before Qt has told the application that the
    // closed window took the focus with it finds its menu closed again at
    // once: one more while no menu shows.
    const auto showMenu = [&] {
        return eventually(
            [&] {
                if (!desktop.isMenuShown("Tavrix", 396))
                    desktop.click(*icon, 3);
                return eventually([&] { return desktop.isMenuShown("Tavrix", 396); }, 5s);
            },
            60s);
    };
    const auto openHistory = [&] {
        return showMenu() && read([&] { return has(popover, "menu item", "History\u2026"); })
            && act(popover, "menu item", "History\u2026");
    };
    const auto closeHistory = [&] {
        desktop.key("ctrl+w");
        return eventually([&] { return !desktop.shownWindow(history).has_value(); });
    };
    ASSERT_TRUE(openHistory()) << accessibility.lastOutput() << describe(tree);
    ASSERT_TRUE(read([&] { return has(history, "page tab", "1 h", "selected"); })) << "no History window\n"
                                                                                   << describe(tree);
    ASSERT_TRUE(act(history, "page tab", "24 h")) << accessibility.lastOutput();
    ASSERT_TRUE(read([&] { return has(history, "page tab", "24 h", "selected"); })) << describe(tree);
    ASSERT_TRUE(closeHistory()) << "Ctrl+W did not close the History window\n" << application->recentOutput();
    ASSERT_TRUE(openHistory()) << accessibility.lastOutput() << describe(tree);
    EXPECT_TRUE(read([&] {
        return has(history, "page tab", "24 h", "selected") && !has(history, "page tab", "1 h", "selected");
    })) << "the History window made again forgot its range\n"
        << describe(tree);
    ASSERT_TRUE(closeHistory()) << "Ctrl+W did not close the History window made again\n"
                                << application->recentOutput();

    // The tray icon's menu is in the tree while it is open, and its items
    // work by their Press: "Quit Tavrix" hands the fans back.
    ASSERT_TRUE(showMenu()) << "a right click showed no menu";
    ASSERT_TRUE(read([&] { return has(popover, "menu item", "Quit Tavrix"); })) << "the open menu is not in the tree\n"
                                                                                << describe(tree);
    for (const char* item : {"Settings\u2026", "History\u2026"})
        EXPECT_TRUE(has(popover, "menu item", item)) << item << "\n" << describe(tree);
    ASSERT_TRUE(act(popover, "menu item", "Quit Tavrix")) << accessibility.lastOutput();
    EXPECT_EQ(application->wait(30s), 0) << application->recentOutput();
    EXPECT_TRUE(allFans(false)) << diagnostics();
}

TEST_F(WholeChainTest, SigkillLeavesTheHelperToHandTheFansBack)
{
    ASSERT_NO_FATAL_FAILURE(startChain(ThermalProfile::lapCool));
    ASSERT_TRUE(application->waitForState([&](const json&) { return allFans(true); })) << diagnostics();

    application->signal(SIGKILL);
    EXPECT_FALSE(application->wait(30s)) << "ended by the signal";
    // The helper notices the client leaving the bus, and its watchdog
    // covers a silence of 10 s checked every 2 s: 12 s at the most.
    EXPECT_TRUE(eventually([&] { return allFans(false); }, 12s)) << diagnostics();
    EXPECT_TRUE(bus.nameHasOwner(helperName));
}

TEST_F(WholeChainTest, TheThermalDaemonHoldingTheFansShowsTheHandOffUntilItLetsGo)
{
    // The firmware refuses the next 24 mode and target writes, as while the
    // thermal daemon still holds the fans: two fans, a tick every 2 s and a
    // retry 0.75 s after each refusal use them up in about 6 s, so at least
    // one tick reports the hand-off, well inside its 15 s window.
    simulator.ctl("fault access-denied 24");
    ASSERT_NO_FATAL_FAILURE(startChain(ThermalProfile::lapCool));

    const auto handingOff =
        application->waitForState([](const json& state) { return isTrue(state, "isHandingOffControl"); });
    ASSERT_TRUE(handingOff) << diagnostics();
    EXPECT_EQ(text(*handingOff, "statusMessage"), "<null>");

    EXPECT_TRUE(application->waitForState([&](const json& state) {
        return !isTrue(state, "isHandingOffControl") && text(state, "statusMessage") == "<null>" && allFans(true);
    })) << diagnostics();
}

// A call to the helper from this process (root, so the peer check refuses
// it whatever it asks); the error's name, or "" for a success.
std::string callHelper(
    const std::string& address, const char* member, const std::function<void(sd_bus_message*)>& append)
{
    sd_bus* bus = nullptr;
    std::string errorName = "no bus";
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0
        && sd_bus_start(bus) >= 0) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error{};
        if (sd_bus_message_new_method_call(bus, &call, helperName, "/app/tavrix/helper", "app.tavrix.Helper1", member)
            >= 0) {
            append(call);
            errorName = sd_bus_call(bus, call, 5'000'000, &error, &reply) >= 0 ? "" : (error.name ? error.name : "?");
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
    }
    sd_bus_flush_close_unref(bus);
    return errorName;
}

// Every sensor key the simulated machine has ("sensor KEY: …" in its status).
std::vector<std::string> simulatedSensorKeys(WholeChainTest& t);

// Reads states until one shows `message`; how many it took (0: never).
int statesUntilMessage(HeadlessApplication& application, const std::string& message, int atMost)
{
    int states = 0;
    const auto shown = application.waitForState([&](const json& state) {
        ++states;
        return text(state, "statusMessage") == message || states >= atMost;
    });
    return shown && text(*shown, "statusMessage") == message ? states : 0;
}

// How many pixels of an RGB picture are far lighter than the panel's bar.
int pixelsLighterThanThePanel(const std::vector<unsigned char>& rgb)
{
    int count = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] > WaylandDesktop::panelRed + 96 && rgb[i + 1] > WaylandDesktop::panelGreen + 96
            && rgb[i + 2] > WaylandDesktop::panelBlue + 96)
            ++count;
    }
    return count;
}

// Whether the session's icon theme has the package's symbolic icons.
class WholeChainSwayTest : public WholeChainTest, public ::testing::WithParamInterface<bool> { };

TEST_P(WholeChainSwayTest, TheItemSitsInWaybarsTrayAndActivateFloatsThePopoverAtItsSize)
{
    if (!WaylandDesktop::isAvailable())
        GTEST_SKIP() << "needs sway, swaymsg, waybar, grim, busctl, setpriv and Qt's Wayland platform (qt6-wayland)";
    const bool iconsInstalled = GetParam();
    WaylandDesktop desktop(iconsInstalled ? std::optional<fs::path>(TAVRIX_STATUS_ICONS_DIR) : std::nullopt);
    ASSERT_TRUE(desktop.isRunning()) << "sway with waybar's tray did not start\n" << desktop.log();
    // The tray is the right end of the bar.
    constexpr int trayWidth = 120;
    const auto trayPixels = [&] {
        return desktop.screenshot(1280 - trayWidth, 0, trayWidth, WaylandDesktop::panelHeight);
    };
    ASSERT_EQ(pixelsLighterThanThePanel(trayPixels()), 0) << "the bar is not empty before the application starts";

    ASSERT_NO_FATAL_FAILURE(startServiceManager({std::string(helperUnit) + "=enabled"}));
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_NO_FATAL_FAILURE(startApplication(ThermalProfile::lapCool, {}, {}, desktop.environment()));
    const auto output = [&] {
        (void)application->nextState(500ms);
        return application->recentOutput() + desktop.log();
    };

    // The installed (set-group-id) application has its session bus: its
    // item is registered with waybar's watcher, and drawn in the tray, light
    // enough to read on the dark bar.
    std::vector<std::string> items;
    ASSERT_TRUE(eventually([&] { return !(items = desktop.registeredItems()).empty(); }, 30s))
        << "no StatusNotifierItem registered\n"
        << output();
    EXPECT_EQ(items.size(), 1u);
    // Named where the theme has the icon, so waybar draws the theme's; its
    // own pixmaps otherwise. Either reads on the dark bar.
    EXPECT_EQ(desktop.itemProperty(items.front(), "IconName"),
        iconsInstalled ? "s \"app.tavrix.Tavrix-fanblades-symbolic\"\n" : "s \"\"\n");
    EXPECT_TRUE(eventually([&] { return pixelsLighterThanThePanel(trayPixels()) >= 20; }, 20s))
        << "the tray shows no icon that reads on the dark bar\n"
        << output();
    // The preset takes the fans through the helper, which accepted the
    // application's brokered connection.
    ASSERT_TRUE(eventually([&] { return allFans(true); }, 30s)) << "the preset never took the fans\n"
                                                                << output() << diagnostics();

    // Activate opens the popover floating at its own size, not tiled over
    // the screen.
    ASSERT_TRUE(desktop.activate(items.front(), 1260, 10)) << output();
    std::optional<json> popover;
    ASSERT_TRUE(eventually([&] { return (popover = desktop.window("Tavrix")).has_value(); }, 20s))
        << "Activate showed no window\n"
        << desktop.tree().dump(1);
    EXPECT_EQ(popover->value("type", ""), "floating_con") << popover->dump(1);
    EXPECT_EQ(popover->value("fullscreen_mode", -1), 0) << popover->dump(1);
    const json rect = popover->value("window_rect", json::object());
    EXPECT_EQ(rect.value("width", 0), 396) << popover->dump(1);
    EXPECT_GT(rect.value("height", 0), 150) << popover->dump(1);
    EXPECT_LT(rect.value("height", 0), 800 - WaylandDesktop::panelHeight - 100) << "its own height, not the screen's";
    // And Activate again closes it.
    ASSERT_TRUE(desktop.activate(items.front(), 1260, 10));
    EXPECT_TRUE(eventually([&] { return !desktop.window("Tavrix").has_value(); }, 20s)) << desktop.tree().dump(1);
}

INSTANTIATE_TEST_SUITE_P(Icons, WholeChainSwayTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& icons) { return icons.param ? "ThemeIcon" : "Pixmaps"; });

TEST_F(WholeChainTest, OnXfcePanelTheItemIsAStatusNotifierItemAndAClickShowsThePopoverUnderIt)
{
    if (!VirtualDesktop::isAvailable(VirtualDesktop::Tray::statusNotifierItems))
        GTEST_SKIP() << "needs Xvfb, xdotool, xwininfo, xwd, busctl, setpriv and xfce4-panel's status tray";
    VirtualDesktop desktop(VirtualDesktop::Tray::statusNotifierItems);
    ASSERT_TRUE(desktop.isRunning()) << "Xvfb with xfce4-panel's status tray did not start\n" << desktop.sessionLog();
    ASSERT_NO_FATAL_FAILURE(startServiceManager({std::string(helperUnit) + "=enabled"}));
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_NO_FATAL_FAILURE(startApplication(ThermalProfile::lapCool, {}, {}, desktop.sessionEnvironment()));
    const auto output = [&] {
        (void)application->nextState(500ms);
        return application->recentOutput() + desktop.sessionLog();
    };

    // An item on the session bus, not an XEmbed icon: the panel draws it
    // among its own widgets, with no window of ours in it.
    std::vector<std::string> items;
    ASSERT_TRUE(eventually([&] { return !(items = desktop.registeredItems()).empty(); }, 30s))
        << "no StatusNotifierItem registered\n"
        << output();
    EXPECT_EQ(items.size(), 1u);
    EXPECT_FALSE(desktop.trayIcon("Tavrix").has_value()) << "an XEmbed icon as well";
    ASSERT_TRUE(eventually([&] { return allFans(true); }, 30s)) << "the preset never took the fans\n"
                                                                << output() << diagnostics();

    // The status tray sits at the panel's right end (30 pixels high).
    constexpr int clickX = 1280 - 12, clickY = 15;
    ASSERT_FALSE(desktop.isWindowShown("Tavrix", 396));
    desktop.clickAt(clickX, clickY, 1);
    ASSERT_TRUE(eventually([&] { return desktop.isWindowShown("Tavrix", 396); }, 20s))
        << "a click on the item showed no popover\n"
        << output();
    const auto window = desktop.shownWindow("Tavrix");
    ASSERT_TRUE(window);
    const auto placed = desktop.geometry(*window);
    ASSERT_TRUE(placed);
    // Under the icon: below the panel, across the point clicked, inside
    // the screen.
    EXPECT_GE(placed->y, 30) << "over the panel";
    EXPECT_LE(placed->x, clickX);
    EXPECT_GE(placed->x + placed->width, clickX);
    EXPECT_LE(placed->x + placed->width, 1280);
    desktop.key("Escape");
    EXPECT_TRUE(eventually([&] { return !desktop.isWindowShown("Tavrix", 396); })) << "Escape left the popover";
}

TEST_F(WholeChainTest, TheStallNotificationReachesTheSessionsNotificationService)
{
    if (!WaylandDesktop::isAvailable())
        GTEST_SKIP() << "needs sway, swaymsg, waybar, grim, busctl, setpriv and Qt's Wayland platform (qt6-wayland)";
    WaylandDesktop desktop;
    ASSERT_TRUE(desktop.isRunning()) << "sway with waybar's tray did not start\n" << desktop.log();
    TestProcess::Options service;
    service.arguments = {TAVRIX_STAND_IN_NOTIFICATIONS, desktop.sessionBusAddress()};
    service.user = 65534;
    service.group = 65534;
    service.captureStderr = true;
    TestProcess notifications(service);
    ASSERT_EQ(notifications.readLine(), "ready");

    ASSERT_NO_FATAL_FAILURE(startServiceManager({std::string(helperUnit) + "=enabled"}));
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_NO_FATAL_FAILURE(startApplication(ThermalProfile::lapCool, {}, {}, desktop.environment()));
    ASSERT_TRUE(eventually([&] { return allFans(true); }, 30s)) << "the preset never took the fans\n"
                                                                << application->recentOutput() << diagnostics();

    simulator.ctl("fault stall 1 on");
    simulator.ctl("step 3");
    EXPECT_EQ(notifications.readLine(60s),
        "notify Tavrix|Tavrix|Fan 2 stopped responding \u2014 the firmware has the fans again.|2")
        << application->recentOutput() << diagnostics();
    EXPECT_TRUE(eventually([&] { return allFans(false); }, 10s)) << diagnostics();
}

TEST_F(WholeChainTest, AStalledFanGivesAllFansBackToTheFirmwareUntilAPresetIsChosen)
{
    ASSERT_NO_FATAL_FAILURE(startChain(ThermalProfile::lapCool));
    ASSERT_TRUE(application->waitForState([&](const json&) { return allFans(true); })) << diagnostics();

    simulator.ctl("fault stall 1 on");
    simulator.ctl("step 3");
    // Three polls see it stopped; one more may have been under way.
    const std::string stopped = "Fan 2 stopped responding \u2014 the firmware has the fans again.";
    EXPECT_GT(statesUntilMessage(*application, stopped, 4), 0) << diagnostics();
    EXPECT_TRUE(eventually([&] { return allFans(false); }, 2s)) << diagnostics();

    // Spinning again does not take the fans back: that waits for the user.
    simulator.ctl("fault stall 1 off");
    simulator.ctl("step 50");
    int polls = 0;
    EXPECT_TRUE(application->waitForState([&](const json& state) {
        EXPECT_EQ(text(state, "statusMessage"), stopped);
        EXPECT_TRUE(allFans(false)) << diagnostics();
        return ++polls == 2;
    })) << diagnostics();
}

TEST_F(WholeChainTest, ALostSensorGivesTheFansBackAndControlResumesWhenItReadsAgain)
{
    ASSERT_NO_FATAL_FAILURE(startChain(ThermalProfile::lapCool));
    ASSERT_TRUE(application->waitForState([&](const json&) { return allFans(true); })) << diagnostics();

    const std::vector<std::string> keys = simulatedSensorKeys(*this);
    ASSERT_FALSE(keys.empty()) << diagnostics();
    for (const std::string& key : keys)
        simulator.ctl("fault pin " + key + " 200");
    const std::string lost = "Temperature sensor unavailable \u2014 the firmware has the fans again.";
    EXPECT_GT(statesUntilMessage(*application, lost, 4), 0) << diagnostics();
    EXPECT_TRUE(eventually([&] { return allFans(false); }, 2s)) << diagnostics();

    for (const std::string& key : keys)
        simulator.ctl("fault pin " + key + " off");
    EXPECT_TRUE(application->waitForState(
        [&](const json& state) { return text(state, "statusMessage") == "<null>" && allFans(true); }, 20s))
        << diagnostics();
}

std::vector<std::string> simulatedSensorKeys(WholeChainTest& t)
{
    std::vector<std::string> keys;
    const std::string status = t.simulator.ctl("status").out;
    static const std::regex line(R"(sensor (\S+): )");
    for (auto it = std::sregex_iterator(status.begin(), status.end(), line); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

// What a fault leads to, as the simulator shows it.
enum class Outcome {
    automaticWithin,    ///< every fan automatic within `within`
    unchanged,          ///< the fans stay manual under the application, the helper stays up
    automaticThenBack,  ///< automatic within `within`; after `recover`, manual again
    errorShownThenBack, ///< the application shows an error; after `recover`, manual again
};

struct FaultCase {
    const char* name;
    bool needsLogind;
    std::function<void(WholeChainTest&)> inject;
    Outcome outcome;
    std::chrono::milliseconds within = 2s;
    std::function<void(WholeChainTest&)> recover = {};
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

void appendMegabyteString(sd_bus_message* m) { (void)sd_bus_message_append(m, "s", std::string(1 << 20, 'x').c_str()); }

const FaultCase faultCases[] = {
    // The application hangs: its heartbeat stops, the watchdog (10 s,
    // checked every 2 s) hands the fans back.
    {"ApplicationStopped", false, [](WholeChainTest& t) { t.application->signal(SIGSTOP); }, Outcome::automaticWithin,
        14s},
    // The helper's own shutdown routine restores.
    {"HelperTerminated", false, [](WholeChainTest& t) { t.helper->signal(SIGTERM); }, Outcome::automaticWithin, 2s},
    // No shutdown routine: the service manager runs the unit's ExecStopPost.
    {"HelperKilled", false, [](WholeChainTest& t) { t.helper->signal(SIGKILL); }, Outcome::automaticWithin, 2s},
    // The SMC service goes away: the application shows the error, and
    // takes control again once a fresh service runs.
    {"SimulatorKilledAndRestarted", false, [](WholeChainTest& t) { t.simulator.kill(); }, Outcome::errorShownThenBack,
        30s, [](WholeChainTest& t) { t.simulator.start(); }},
    // Sleep: automatic before the inhibitor goes; after the wake (the SMC
    // handles stale) the targets come back.
    {"SleepAndWake", true, [](WholeChainTest& t) { t.logind->prepareForSleep(true); }, Outcome::automaticThenBack, 5s,
        [](WholeChainTest& t) {
            t.simulator.ctl("sleep");
            t.logind->prepareForSleep(false);
        }},
    // Anyone may send a signal on the bus; only logind's counts.
    {"SpoofedSleepSignalFromAnotherUser", true,
        [](WholeChainTest& t) {
            TestProcess::Options options;
            options.arguments = {"/usr/bin/busctl", "--address=" + t.bus.address(), "emit", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "true"};
            options.user = 65534;
            options.group = 65534;
            options.captureStderr = true;
            TestProcess emit(options);
            const std::string output = emit.readAll(10s);
            EXPECT_EQ(emit.wait(10s), 0) << output;
        },
        Outcome::unchanged},
    {"BadArguments", false,
        [](WholeChainTest& t) {
            EXPECT_NE(callHelper(t.bus.address(), "ApplyFanTarget",
                          [](sd_bus_message* m) {
                              (void)sd_bus_message_append(m, "xdd", std::int64_t{99}, -5.0, std::nan(""));
                          }),
                "");
        },
        Outcome::unchanged},
    {"WrongSignature", false,
        [](WholeChainTest& t) {
            EXPECT_NE(callHelper(t.bus.address(), "ApplyFanTarget",
                          [](sd_bus_message* m) { (void)sd_bus_message_append(m, "s", "9000"); }),
                "");
        },
        Outcome::unchanged},
    {"UnknownMember", false,
        [](WholeChainTest& t) { EXPECT_NE(callHelper(t.bus.address(), "Frobnicate", [](sd_bus_message*) {}), ""); },
        Outcome::unchanged},
    {"MegabyteString", false,
        [](WholeChainTest& t) {
            EXPECT_NE(callHelper(t.bus.address(), "ApplyFanTarget", appendMegabyteString), "");
            EXPECT_NE(callHelper(t.bus.address(), "PingHeartbeat", appendMegabyteString), "");
        },
        Outcome::unchanged},
};

class WholeChainFaultTest : public WholeChainTest, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(WholeChainFaultTest, TheFansEndWhereTheFaultLeavesThem)
{
    const FaultCase& fault = GetParam();
    if (fault.needsLogind) {
        logind = std::make_unique<StandInLogind>(bus.address());
        ASSERT_TRUE(logind->isRunning());
    }
    ASSERT_NO_FATAL_FAILURE(startChain(ThermalProfile::lapCool));
    if (fault.needsLogind) {
        ASSERT_TRUE(eventually([&] { return logind->inhibitorHeld(); })) << "the helper took no inhibitor";
    }
    ASSERT_TRUE(application->waitForState([&](const json&) { return allFans(true); })) << diagnostics();

    fault.inject(*this);
    switch (fault.outcome) {
    case Outcome::automaticWithin:
        EXPECT_TRUE(eventually([&] { return allFans(false); }, fault.within)) << diagnostics();
        break;
    case Outcome::unchanged: {
        // Three more polls: the fans stay manual under the application.
        int polls = 0;
        EXPECT_TRUE(application->waitForState([&](const json&) {
            EXPECT_TRUE(allFans(true)) << diagnostics();
            return ++polls == 3;
        })) << diagnostics();
        EXPECT_TRUE(bus.nameHasOwner(helperName));
        break;
    }
    case Outcome::automaticThenBack: {
        bool automaticAtRelease = false;
        ASSERT_TRUE(eventually(
            [&] {
                if (logind && logind->inhibitorHeld())
                    return false;
                automaticAtRelease = allFans(false);
                return !logind || automaticAtRelease;
            },
            fault.within))
            << diagnostics();
        EXPECT_TRUE(automaticAtRelease) << "still manual when the inhibitor went";
        fault.recover(*this);
        EXPECT_TRUE(application->waitForState([&](const json&) { return allFans(true); })) << diagnostics();
        break;
    }
    case Outcome::errorShownThenBack:
        EXPECT_TRUE(application->waitForState(
            [](const json& state) { return text(state, "statusMessage") != "<null>"; }, fault.within))
            << (application ? application->recentOutput() : "");
        fault.recover(*this);
        EXPECT_TRUE(application->waitForState([&](const json& state) {
            return text(state, "statusMessage") == "<null>" && allFans(true);
        })) << diagnostics();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WholeChainFaultTest, ::testing::ValuesIn(faultCases),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// Settings the application finds at start, damaged or hostile. Each case
// puts something in place of the stored switching configuration (which
// would pick lapCool and drive the fans) or the curves; the application must
// start on the defaults (Auto: the firmware keeps the fans) or the factory
// curve, never write over the file, and end on SIGTERM.
enum class SettingsOutcome {
    defaultsLeaveTheFirmwareInCharge,
    factoryCurveDrivesTheFans,
};

struct SettingsFileCase {
    const char* name;
    const char* key;
    std::function<void(const fs::path& folder, const fs::path& file)> damage;
    SettingsOutcome outcome;
};

void PrintTo(const SettingsFileCase& settings, std::ostream* out) { *out << settings.name; }

constexpr uid_t nobody = 65534;

void replaceWith(const fs::path& file, const std::string& bytes)
{
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << bytes;
    (void)::chown(file.c_str(), nobody, nobody);
}

std::string storedLapCool()
{
    const AutoSwitchConfig config(
        true, ThermalProfile::lapCool, ThermalProfile::lapCool, ThermalProfile::lapCool, false, {});
    return serializeJSON(encodeJSON(config).value()).value();
}

const SettingsFileCase settingsFileCases[] = {
    {"Truncated", "app.tavrix.autoSwitchConfig",
        [](const fs::path&, const fs::path& file) {
            const std::string whole = storedLapCool();
            replaceWith(file, whole.substr(0, whole.size() / 2));
        },
        SettingsOutcome::defaultsLeaveTheFirmwareInCharge},
    {"RandomBytes", "app.tavrix.autoSwitchConfig",
        [](const fs::path&, const fs::path& file) {
            std::string bytes(4096, '\0');
            std::uint32_t x = 2463534242u; // xorshift: the same bytes every run
            for (char& c : bytes) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>(x & 0xFFu);
            }
            replaceWith(file, bytes);
        },
        SettingsOutcome::defaultsLeaveTheFirmwareInCharge},
    {"UnknownValues", "app.tavrix.autoSwitchConfig",
        [](const fs::path&, const fs::path& file) {
            std::string text = storedLapCool();
            text.replace(text.find("lapCool"), 7, "turbo");
            replaceWith(file, text);
        },
        SettingsOutcome::defaultsLeaveTheFirmwareInCharge},
    {"HundredThousandDeep", "app.tavrix.autoSwitchConfig",
        [](const fs::path&, const fs::path& file) {
            replaceWith(file, std::string(100'000, '[') + std::string(100'000, ']'));
        },
        SettingsOutcome::defaultsLeaveTheFirmwareInCharge},
    {"SeventeenMebibytes", "app.tavrix.autoSwitchConfig",
        [](const fs::path&, const fs::path& file) { replaceWith(file, std::string(17u << 20, ' ') + storedLapCool()); },
        SettingsOutcome::defaultsLeaveTheFirmwareInCharge},
    {"SymlinkToARootOnlyFile", "app.tavrix.autoSwitchConfig",
        [](const fs::path& folder, const fs::path& file) {
            // Readable it would pick lapCool; only root may read it.
            const fs::path secret = folder.parent_path().parent_path() / "root-only";
            std::ofstream(secret, std::ios::binary) << storedLapCool();
            fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
            fs::remove(file);
            fs::create_symlink(secret, file);
        },
        SettingsOutcome::defaultsLeaveTheFirmwareInCharge},
    {"Fifo", "app.tavrix.autoSwitchConfig",
        [](const fs::path&, const fs::path& file) {
            fs::remove(file);
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            (void)::chown(file.c_str(), nobody, nobody);
        },
        SettingsOutcome::defaultsLeaveTheFirmwareInCharge},
    {"UnreadableFolder", "app.tavrix.autoSwitchConfig",
        [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms::none); },
        SettingsOutcome::defaultsLeaveTheFirmwareInCharge},
    {"CurvesOfRandomBytes", "app.tavrix.curvePresets",
        [](const fs::path&, const fs::path& file) { replaceWith(file, std::string("{\"lapCool\":\x01\xff\xfe", 14)); },
        SettingsOutcome::factoryCurveDrivesTheFans},
};

// What a file is, to tell that nobody wrote over it.
std::string fingerprint(const fs::path& file)
{
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    if (error)
        return "unreachable";
    if (fs::is_symlink(status))
        return "symlink to " + fs::read_symlink(file).string();
    if (fs::is_fifo(status))
        return "fifo";
    if (!fs::is_regular_file(status))
        return "other";
    return "file of " + std::to_string(fs::file_size(file)) + " bytes: " + testing::readFile(file).substr(0, 64);
}

class WholeChainSettingsTest : public WholeChainTest, public ::testing::WithParamInterface<SettingsFileCase> { };

TEST_P(WholeChainSettingsTest, StartsOnTheDefaultsAndNeverWritesOverTheFile)
{
    const SettingsFileCase& c = GetParam();
    simulator.ctl("load 60");
    simulator.ctl("step 3000");
    const std::vector<SimulatedFan> firmware = simulatedFans();
    ASSERT_NO_FATAL_FAILURE(startServiceManager({std::string(helperUnit) + "=enabled"}));
    ASSERT_NO_FATAL_FAILURE(startHelper());
    fs::path file;
    std::string before;
    ASSERT_NO_FATAL_FAILURE(startApplication(ThermalProfile::lapCool, [&](const fs::path& folder) {
        file = folder / c.key;
        c.damage(folder, file);
        before = fingerprint(file);
    }));

    if (c.outcome == SettingsOutcome::defaultsLeaveTheFirmwareInCharge) {
        ASSERT_NO_FATAL_FAILURE(expectTicksLeaveTheFirmwareInCharge(3, "enabled", "auto", firmware));
    } else {
        std::string why;
        EXPECT_FALSE(waitUntilFansFollow(FanCurveProfile::defaultPreset(ThermalProfile::lapCool), -273.0, why).empty())
            << why << "\n"
            << diagnostics();
    }

    application->signal(SIGTERM);
    EXPECT_EQ(application->wait(30s), 0) << diagnostics();
    EXPECT_TRUE(allFans(false)) << diagnostics();
    fs::permissions(application->settingsFolder(), fs::perms::owner_all); // an unreadable folder, to look inside
    EXPECT_EQ(fingerprint(file), before) << "the file was written over";
}

INSTANTIATE_TEST_SUITE_P(Settings, WholeChainSettingsTest, ::testing::ValuesIn(settingsFileCases),
    [](const ::testing::TestParamInfo<SettingsFileCase>& param) { return std::string(param.param.name); });

struct RegistrationCase {
    const char* name;
    std::vector<std::string> units; ///< the stand-in service manager's unit files
    const char* helperStatus;
};

void PrintTo(const RegistrationCase& registration, std::ostream* out) { *out << registration.name; }

class WholeChainRegistrationTest : public WholeChainTest, public ::testing::WithParamInterface<RegistrationCase> { };

TEST_P(WholeChainRegistrationTest, AHelperThatMayNotRunGetsNoFanTarget)
{
    simulator.ctl("load 60");
    simulator.ctl("step 3000");
    const std::vector<SimulatedFan> firmware = simulatedFans();
    ASSERT_NO_FATAL_FAILURE(startServiceManager(GetParam().units));
    ASSERT_NO_FATAL_FAILURE(startHelper()); // running, so only the registration keeps the targets back
    ASSERT_NO_FATAL_FAILURE(startApplication(ThermalProfile::lapCool));

    ASSERT_NO_FATAL_FAILURE(expectTicksLeaveTheFirmwareInCharge(5, GetParam().helperStatus, "lapCool", firmware));
    // The application reaches the helper (its heartbeat) and sends no target.
    EXPECT_TRUE(eventually([&] { return traffic->calls("PingHeartbeat") > 0; }));
    EXPECT_EQ(traffic->calls("ApplyFanTarget"), 0);
    EXPECT_NE(
        testing::readFile(serviceManagerLog()).find(std::string("GetUnitFileState ") + helperUnit), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(States, WholeChainRegistrationTest,
    ::testing::Values(RegistrationCase{"masked", {std::string(helperUnit) + "=masked"}, "requiresApproval"},
        RegistrationCase{"absent", {}, "notFound"}),
    [](const ::testing::TestParamInfo<RegistrationCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace tavrix
