#include "TavrixHelper/HelperMain.h"

#include "SMCBridge/Driver/HwmonDevice.h"
#include "SMCBridge/Driver/HwmonThermometer.h"

#include "TavrixHelper/FailsafeController.h"
#include "TavrixHelper/HelperBus.h"
#include "TavrixHelper/HelperCalibration.h"
#include "TavrixHelper/HelperEventLoop.h"
#include "TavrixHelper/HelperXPCService.h"
#include "TavrixHelper/LogindPowerMonitor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <iterator>
#include <ostream>
#include <pthread.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>
#include <thread>
#include <unistd.h>

namespace tavrix {

namespace {

// The options, in the order they win when several are given; each is a mode.
struct ModeOption {
    std::string_view option;
    HelperMain::Mode mode;
    std::string_view help;
};

constexpr ModeOption modeOptions[] = {
    {HelperMain::helpOption, HelperMain::Mode::help, "print this help and exit"},
    {HelperMain::versionOption, HelperMain::Mode::version, "print the version and exit"},
    {HelperMain::probeOption, HelperMain::Mode::readOnlyProbe, "print what the SMC reports (reading only) and exit"},
    {HelperMain::selfCheckOption, HelperMain::Mode::selfCheck,
        "test a silent write and the failsafe restore once, then exit"},
    {HelperMain::restoreOption, HelperMain::Mode::restore, "hand every fan back to the firmware and exit"},
    {HelperMain::calibrateOption, HelperMain::Mode::calibrate,
        "measure each hwmon fan's duty and speed and store the tables (root only)"},
};

std::string synopsis()
{
    std::string line = "usage: TavrixHelper [";
    for (const ModeOption& option : modeOptions)
        line.append(option.option).append(&option == std::end(modeOptions) - 1 ? "]\n" : " | ");
    return line;
}

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, pattern);
    const int length = std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    if (length < 0)
        return {};
    return std::string(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
}

const char* boolText(bool value) { return value ? "true" : "false"; }

void printBackend(const HelperMain::Dependencies& dependencies)
{
    if (!dependencies.smcBackend.empty() && dependencies.err)
        *dependencies.err << "SMC backend: " << dependencies.smcBackend << '\n' << std::flush;
}

// The system bus, attached to the loop; null when there is none.
sd_bus* openSystemBus(HelperEventLoop& loop)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    if (sd_bus_attach_event(bus, loop.event(), SD_EVENT_PRIORITY_NORMAL) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// A ThinkPad's fan under calibration, with thinkpad_acpi's fan watchdog
// armed while it is held: should the helper die, the firmware takes it back
// (every step writes pwm1 well within the interval).
class WatchdogArmingDevice final : public FanCalibrationDevice {
public:
    explicit WatchdogArmingDevice(std::shared_ptr<HwmonDevice> device)
        : m_device(std::move(device))
    { }

    std::vector<int> controllableFans() override { return m_device->controllableFans(); }
    Result<int, SysfsFileError> readEnable(int pwm) override { return m_device->readEnable(pwm); }
    Result<void, SysfsFileError> writeEnable(int pwm, int value) override { return m_device->writeEnable(pwm, value); }
    Result<int, SysfsFileError> readDuty(int pwm) override { return m_device->readDuty(pwm); }
    Result<void, SysfsFileError> writeDuty(int pwm, int duty) override { return m_device->writeDuty(pwm, duty); }
    Result<int, SysfsFileError> readRPM(int pwm) override { return m_device->readRPM(pwm); }
    Result<void, SysfsFileError> take(int pwm) override
    {
        if (auto armed = m_device->armWatchdog(HwmonDevice::maximumWatchdogSeconds); !armed)
            return armed;
        return m_device->take(pwm);
    }
    Result<void, SysfsFileError> handBack(int pwm) override
    {
        auto returned = m_device->handBack(pwm);
        if (returned)
            (void)m_device->disarmWatchdog(); // armed, it only hands back a fan that is back already
        return returned;
    }

private:
    std::shared_ptr<HwmonDevice> m_device;
};

} // namespace

std::string HelperMain::fanCountLine(const HardwareCapability& capability)
{
    return format("fanCount: %d (isFanless: %s)", capability.fanCount, boolText(capability.isFanless()));
}

std::string HelperMain::surfaceMetricKindLine(const HardwareCapability& capability)
{
    return "surfaceMetricKind: " + std::string(displayLabel(capability.surfaceMetricKind));
}

std::string HelperMain::discoveredKeysLine(const HardwareCapability& capability)
{
    std::string line = "discoveredKeys (" + std::to_string(capability.availableSensorKeys.size()) + "): ";
    for (std::size_t i = 0; i < capability.availableSensorKeys.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += capability.availableSensorKeys[i].description();
    }
    return line;
}

std::string HelperMain::fanLine(const FanInfo& fan)
{
    const std::string target = fan.targetRPM ? format("%.0f", *fan.targetRPM) : "nil";
    return format("Fan %d: current=%.0f RPM, min=%.0f, max=%.0f, target=%s, manual=%s", fan.index, fan.currentRPM,
        fan.minRPM, fan.maxRPM, target.c_str(), boolText(fan.isManualMode));
}

std::string HelperMain::thermalLine(const ThermalReading& reading)
{
    const auto badge = reading.overrideState.badgeLabel();
    const std::string overrideText = badge ? std::string(*badge) : "none";
    const std::string surfaceLabel(displayLabel(reading.surfaceMetricKind));
    const std::string comfortLabel(displayLabel(reading.comfortLevel));
    return format("Thermal: socMax=%.1fC, socAvg=%.1fC, surface=%.1fC (%s), comfort=%s, override=%s",
        reading.socMaxCelsius, reading.socAverageCelsius, reading.surfaceCelsius, surfaceLabel.c_str(),
        comfortLabel.c_str(), overrideText.c_str());
}

int HelperMain::runReadOnlyProbe(SMCDriverProtocol& driver, std::ostream& out)
{
    const auto fail = [&](const SMCError& error) {
        out << "Probe error: " << error.description() << '\n' << std::flush;
        return 1;
    };

    auto capability = driver.hardwareCapability();
    if (!capability)
        return fail(capability.error());
    out << fanCountLine(*capability) << '\n'
        << surfaceMetricKindLine(*capability) << '\n'
        << discoveredKeysLine(*capability) << '\n'
        << std::flush;

    auto fans = driver.readFans();
    if (!fans)
        return fail(fans.error());
    for (const FanInfo& fan : *fans)
        out << fanLine(fan) << '\n';
    out << std::flush;

    auto reading = driver.readThermalReading();
    if (!reading)
        return fail(reading.error());
    out << thermalLine(*reading) << '\n' << std::flush;
    return 0;
}

int HelperMain::runSelfCheck(const Dependencies& dependencies)
{
    printBackend(dependencies);
    auto driver = dependencies.makeDriver(true);
    auto failsafe = FailsafeController::create(driver);
    HelperXPCService::Options options;
    options.watchdogTimer = false; // the check ends long before a heartbeat could expire
    auto service = HelperXPCService::create(driver, failsafe, dependencies.makeValidator(), {}, options);

    HelperEventLoop loop;
    sd_bus* bus = loop.isValid() ? openSystemBus(loop) : nullptr;
    if (bus)
        failsafe->startPowerNotifications(std::make_shared<LogindPowerMonitor>(bus));

    // The test takes up to ten seconds; meanwhile the loop answers logind,
    // so a sleep that begins during it hands the fans back before the
    // inhibitor goes, as in the daemon.
    ReadinessCheckResult result;
    if (bus) {
        std::atomic<bool> finished = false;
        std::thread test([&] {
            result = driver->runReadinessSelfTest();
            finished = true;
            loop.post([] {});
        });
        while (!finished && loop.runOnce(std::chrono::milliseconds(250))) {
        }
        test.join();
    } else {
        result = driver->runReadinessSelfTest();
    }
    *dependencies.out << result.message << '\n' << std::flush;

    failsafe->restoreAutomaticControl();
    failsafe->stopPowerNotifications();
    if (bus)
        sd_bus_flush_close_unref(bus);
    return 0;
}

int HelperMain::runRestore(const Dependencies& dependencies)
{
    auto driver = dependencies.makeDriver(true);
    // A restore opens no connection, so without an SMC it
    // would do nothing and still end well. Asking for the capability first
    // opens the connection if there is a service at all, and tells when
    // there is none or the connection is dead (the restore's writes then
    // went nowhere); any other failure leaves the restore its chance.
    auto capability = driver->hardwareCapability();
    auto restored = driver->restoreAutomaticControl();
    if (!restored) {
        *dependencies.err << "Restore error: " << restored.error().description() << '\n' << std::flush;
        return 1;
    }
    const auto unreachable = [](const SMCError& error) {
        return error.kind() == SMCError::Kind::serviceUnavailable || error.kind() == SMCError::Kind::staleConnection;
    };
    if (!capability && unreachable(capability.error())) {
        *dependencies.err << "Restore error: " << capability.error().description() << '\n' << std::flush;
        return 1;
    }
    return 0;
}

Result<HelperMain::CalibrationTarget, std::string> HelperMain::hwmonCalibrationTarget(
    const std::string& sysfsRoot, std::string_view name, const std::string& stateDirectory)
{
    auto location = HwmonDevice::find(sysfsRoot, name);
    if (!location || location->fans.empty())
        return std::string("No hwmon device with a controllable fan was found; there is nothing to calibrate.");
    auto files = std::make_shared<DirectorySysfsFileAccess>(sysfsRoot);
    auto identity = location->identity();
    const auto folder = location->folder;
    // The driver's memory of what taking the fans found: a helper killed
    // mid-calibration is followed by a restore that reads it.
    auto memory = FanCalibrationStore(stateDirectory).modeMemoryPathFor(identity);
    auto device = std::make_shared<HwmonDevice>(files, std::move(*location), std::move(memory));
    if (device->fanControl() == HwmonFanControl::disabledByModule)
        return std::string("thinkpad_acpi was loaded without fan_control=1, so its fan can be neither driven nor "
                           "calibrated.");
    // The temperatures of every hwmon device: on a desktop board the CPU's
    // sensor is on another device than the fan controller.
    auto thermometer = std::make_shared<HwmonThermometer>(sysfsRoot, files, folder);
    if (device->isThinkpad())
        return CalibrationTarget{
            std::move(identity), std::make_shared<WatchdogArmingDevice>(std::move(device)), std::move(thermometer)};
    return CalibrationTarget{std::move(identity), std::move(device), std::move(thermometer)};
}

bool HelperMain::daemonIsRunning()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return false;     // no system bus: no daemon can be reached or running
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            &error, &reply, "s", std::string(TavrixHelperProtocol::busName).c_str())
        >= 0)
        (void)sd_bus_message_read(reply, "b", &owned); // unreadable: taken as not running
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return owned != 0;
}

int HelperMain::runCalibrate(const Dependencies& dependencies)
{
    auto& out = *dependencies.out;
    auto& err = *dependencies.err;
    const auto fail = [&](const std::string& message) {
        err << "Calibration error: " << message << '\n' << std::flush;
        return 1;
    };
    if (::geteuid() != 0)
        return fail("calibrating drives the fans and needs root: run “sudo TavrixHelper --calibrate”.");
    if (dependencies.helperIsRunning && dependencies.helperIsRunning())
        return fail("the helper daemon is running and may hold the fans: calibrate from the System tab, or stop "
                    "the daemon first.");
    if (!dependencies.makeCalibrationTarget)
        return fail("no hwmon device with a controllable fan was found.");
    auto target = dependencies.makeCalibrationTarget();
    if (!target)
        return fail(target.error());

    // SIGINT and SIGTERM stop the calibration between two readings: blocked
    // here, they wait for the calibration's own waits to take them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);

    FanCalibrationRunner::Options options;
    options.settings = dependencies.calibrationSettings;
    options.wait = [&](std::chrono::milliseconds time) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
        const timespec timeout{
            static_cast<time_t>(seconds.count()), static_cast<long>(std::chrono::nanoseconds(time - seconds).count())};
        for (;;) {
            const int signal = sigtimedwait(&stopSignals, nullptr, &timeout);
            if (signal > 0)
                return false;
            if (errno == EAGAIN)
                return true;
            // EINTR: another signal came; waiting the whole time again is
            // at most one step longer.
        }
    };
    options.progress = [&](const FanCalibrationProgress& progress) {
        out << format("[%3d%%] ", static_cast<int>(progress.fraction * 100)) << progress.line() << '\n' << std::flush;
    };
    options.thermometer = target->thermometer;
    options.watching = [&](const std::string& text) { out << text << '\n' << std::flush; };

    const auto longest =
        std::chrono::duration_cast<std::chrono::seconds>(FanCalibrationProcedure::longestDuration(options.settings));
    out << "Calibrating " << target->identity << ": every fan steps from full duty down until it stops and back up "
        << "until it starts, at most " << longest.count() << " s. Ctrl+C stops and hands the fans back.\n"
        << std::flush;
    auto outcome = FanCalibrationRunner::run(*target->device, options);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (!outcome)
        return fail(outcome.error());

    const FanCalibrationStore store(dependencies.calibrationDirectory);
    if (auto saved = store.save(target->identity, outcome->tables); !saved)
        return fail(saved.error().message + " The fans were handed back; the previous calibration is unchanged.");
    for (const auto& refusal : outcome->refused)
        out << "pwm" << refusal.pwm << " stays read-only: " << refusal.reason << ".\n";
    out << "Saved " << outcome->tables.size() << (outcome->tables.size() == 1 ? " fan's" : " fans'")
        << " calibration to " << store.pathFor(target->identity) << ". Every fan was handed back as it was found.\n"
        << std::flush;
    return 0;
}

int HelperMain::runDaemon(const Dependencies& dependencies)
{
    // Blocked before any thread starts, so that every thread inherits the
    // mask and only the loop's signal sources see SIGTERM and SIGINT.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    sigprocmask(SIG_BLOCK, &termination, nullptr);

    HelperEventLoop loop;
    if (!loop.isValid()) {
        *dependencies.err << "TavrixHelper: cannot set up the event loop\n";
        return 1;
    }

    auto driver = dependencies.makeDriver(true);
    auto failsafe = FailsafeController::create(driver);

    bool shuttingDown = false;
    const auto shutdown = [&] {
        if (shuttingDown)
            return;
        shuttingDown = true;
        failsafe->restoreAutomaticControl();
        failsafe->stopPowerNotifications();
        loop.exit(0);
    };

    HelperXPCService::Options options;
    options.scheduler = [&loop](std::chrono::milliseconds delay, std::function<void()> job) {
        loop.runAfter(delay, std::move(job));
    };
    // The termination job runs on the loop, like the signal handlers.
    auto service = HelperXPCService::create(driver, failsafe, dependencies.makeValidator(), shutdown, options);
    if (dependencies.makeCalibrationTarget)
        service->setCalibration(std::make_shared<HelperCalibration>(
            dependencies.makeCalibrationTarget, dependencies.calibrationDirectory, dependencies.calibrationSettings));

    sd_bus* bus = openSystemBus(loop);
    if (!bus) {
        *dependencies.err << "TavrixHelper: cannot connect to the system bus\n";
        failsafe->restoreAutomaticControl();
        return 1;
    }
    // Without the bus nobody can reach the helper: end, and let systemd decide.
    (void)sd_bus_set_exit_on_disconnect(bus, 1);

    auto power = std::make_shared<LogindPowerMonitor>(bus);
    failsafe->startPowerNotifications(power);

    const auto onSignal = [](sd_event_source*, const signalfd_siginfo*, void* userdata) -> int {
        (*static_cast<std::function<void()>*>(userdata))();
        return 0;
    };
    std::function<void()> shutdownRoutine = shutdown;
    sd_event_source* sigterm = nullptr;
    sd_event_source* sigint = nullptr;
    (void)sd_event_add_signal(loop.event(), &sigterm, SIGTERM, onSignal, &shutdownRoutine);
    (void)sd_event_add_signal(loop.event(), &sigint, SIGINT, onSignal, &shutdownRoutine);

    int status = 0;
    {
        HelperBus helperBus(bus, loop, service);
        int r = helperBus.exportObject();
        if (r >= 0)
            r = helperBus.requestName();
        if (r < 0) {
            // Most likely another helper owns the name and drives the fans:
            // leave them to it.
            *dependencies.err << "TavrixHelper: cannot publish " << TavrixHelperProtocol::busName << ": "
                              << std::strerror(-r) << '\n';
            failsafe->stopPowerNotifications();
            status = 1;
        } else {
            (void)sd_notify(0, "READY=1"); // not under systemd: nobody to tell
            status = loop.run();
            // Whatever ended the loop, the fans go back to the firmware.
            shutdown();
        }
    }

    service.reset(); // joins the self-test worker before the loop goes
    sd_event_source_unref(sigterm);
    sd_event_source_unref(sigint);
    sd_bus_flush_close_unref(bus);
    return status == 0 ? 0 : 1;
}

std::string HelperMain::help()
{
    std::string text = synopsis()
        + "\n"
          "The privileged helper of the Tavrix fan control. Without an option it is the\n"
          "daemon on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set), which systemd\n"
          "starts; TAVRIX_SMC chooses the SMC backend.\n"
          "\n";
    for (const ModeOption& option : modeOptions) {
        std::string line = "  " + std::string(option.option);
        line.resize(std::max<std::size_t>(line.size() + 2, 31), ' ');
        text += line + std::string(option.help) + "\n";
    }
    return text
        + "\n"
          "Exit status: 0 on success, 1 on an error, 2 on a command line that is not\n"
          "understood.\n";
}

HelperMain::ModeChoice HelperMain::modeFor(const std::vector<std::string>& arguments)
{
    // getopt_long returns 1 for a word that is no option, '?' for an
    // unknown one, and these for the modes' options.
    constexpr int firstModeCode = 0x100;
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < std::size(modeOptions); ++i) // the names without their "--"
        longOptions.push_back(
            {modeOptions[i].option.data() + 2, no_argument, nullptr, firstModeCode + static_cast<int>(i)});
    longOptions.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> words{"TavrixHelper"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto refuse = [](std::string refusal) { return ModeChoice{Mode::refused, std::move(refusal)}; };

    // "-": every word in its place, whatever POSIXLY_CORRECT says, so that
    // an option counts wherever it stands.
    optind = 0; // glibc: start afresh, as if never called
    opterr = 0; // the messages are ours
    std::size_t chosen = std::size(modeOptions);
    for (int found;
         (found = getopt_long(static_cast<int>(words.size()), argv.data(), "-", longOptions.data(), nullptr)) != -1;) {
        const std::string_view word = words[static_cast<std::size_t>(optind - 1)];
        if (found == 1)
            return refuse("unexpected argument '" + std::string(word) + "'");
        if (found == '?' && optopt >= firstModeCode)
            return refuse("option '" + std::string(modeOptions[optopt - firstModeCode].option) + "' takes no value");
        if (found == '?' && optopt != 0)
            return refuse(format("unknown option '-%c'", optopt));
        // Only the exact texts count, not getopt_long's abbreviations: the
        // unit and the scripts name the options in full, and an abbreviation
        // of one option today may be one of two tomorrow.
        const auto index = static_cast<std::size_t>(found - firstModeCode);
        if (found == '?' || word != modeOptions[index].option)
            return refuse("unknown option '" + std::string(word.substr(0, word.find('='))) + "'");
        chosen = std::min(chosen, index);
    }
    if (static_cast<std::size_t>(optind) < words.size()) // after "--"
        return refuse("unexpected argument '" + words[static_cast<std::size_t>(optind)] + "'");
    return {chosen < std::size(modeOptions) ? modeOptions[chosen].mode : Mode::daemon, {}};
}

int HelperMain::run(const std::vector<std::string>& arguments, const Dependencies& dependencies)
{
    const ModeChoice choice = modeFor(arguments);
    switch (choice.mode) {
    case Mode::help:
        *dependencies.out << help() << std::flush;
        return 0;
    case Mode::version:
        *dependencies.out << "TavrixHelper " << TAVRIX_VERSION << '\n' << std::flush;
        return 0;
    case Mode::refused:
        *dependencies.err << "TavrixHelper: " << choice.refusal << '\n' << synopsis() << std::flush;
        return 2;
    case Mode::readOnlyProbe: {
        printBackend(dependencies);
        auto driver = dependencies.makeDriver(false);
        const int status = runReadOnlyProbe(*driver, *dependencies.out);
        if (dependencies.smcNotes)
            for (const std::string& note : dependencies.smcNotes())
                *dependencies.out << "Note: " << note << '\n';
        *dependencies.out << std::flush;
        return status;
    }
    case Mode::selfCheck:
        return runSelfCheck(dependencies);
    case Mode::restore:
        return runRestore(dependencies);
    case Mode::calibrate:
        return runCalibrate(dependencies);
    case Mode::daemon:
        break;
    }
    return runDaemon(dependencies);
}

} // namespace tavrix
