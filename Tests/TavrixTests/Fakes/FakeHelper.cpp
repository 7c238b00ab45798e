// A stand-in for TavrixHelper on a private bus, for the application's client:
// it owns app.tavrix.helper, exports app.tavrix.Helper1 at
// /app/tavrix/helper with canned answers, and appends every call to a log
// ("<milliseconds> ApplyFanTarget 1 2400 -1").
//
//   FakeHelper --address ADDRESS --log FILE [--version TEXT]
//              [--upgrade-to TEXT] [--exit-on-terminate]
//              [--fan-reply ok|silent|hang|error|bare-error|MESSAGE]
//              [--hang]
//
// --version: the heartbeat text after "alive:" ("alive:" itself is left out
// when TEXT starts with "!"); --upgrade-to: the text after a
// TerminateForUpgrade (a newer helper having started); --exit-on-terminate:
// leave the bus after answering it instead; --fan-reply: how ApplyFanTarget
// answers (hang: never; error: an AccessDenied error with a message;
// bare-error: an error without one); --hang: answer RestoreAutomaticControl and RunReadinessSelfTest
// never. StartFanCalibration starts a calibration that runs for good;
// QueryFanCalibration says "uncalibrated" before, "running" after.
#include "FakeBusService.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Helper {
    std::string heartbeatText = "alive:1.0.1";
    std::string upgradeText;
    bool exitOnTerminate = false;
    bool exitNow = false;
    std::string fanReply = "ok";
    bool hang = false;
    std::FILE* log = nullptr;
    bool calibrating = false;
};

std::string heartbeatFor(const std::string& version)
{
    return version.rfind('!', 0) == 0 ? version.substr(1) : "alive:" + version;
}

void record(Helper& helper, const std::string& what)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::fprintf(helper.log, "%lld %s\n", static_cast<long long>(now.count()), what.c_str());
    std::fflush(helper.log);
}

Helper& helperOf(void* userdata) { return *static_cast<Helper*>(userdata); }

int ping(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    record(helperOf(userdata), "PingHeartbeat");
    return sd_bus_reply_method_return(m, "bs", 1, helperOf(userdata).heartbeatText.c_str());
}

int applyFanTarget(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto& helper = helperOf(userdata);
    int64_t fan = 0;
    double rpm = 0;
    double ceiling = 0;
    if (int r = sd_bus_message_read(m, "xdd", &fan, &rpm, &ceiling); r < 0)
        return r;
    record(helper,
        "ApplyFanTarget " + std::to_string(fan) + " " + std::to_string(static_cast<long long>(rpm)) + " "
            + std::to_string(static_cast<long long>(ceiling)));
    if (helper.fanReply == "ok")
        return sd_bus_reply_method_return(m, "bdas", 1, rpm, 0);
    if (helper.fanReply == "silent")
        return sd_bus_reply_method_return(m, "bdas", 0, rpm, 0);
    if (helper.fanReply == "hang")
        return 1;
    if (helper.fanReply == "error")
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "Client not trusted.");
    if (helper.fanReply == "bare-error") {
        const sd_bus_error bare{"app.tavrix.Helper1.Error.Refused", nullptr, 0};
        return sd_bus_reply_method_error(m, &bare);
    }
    return sd_bus_reply_method_return(m, "bdas", 0, rpm, 1, helper.fanReply.c_str());
}

int restore(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto& helper = helperOf(userdata);
    record(helper, "RestoreAutomaticControl");
    if (helper.hang)
        return 1; // no reply, ever
    return sd_bus_reply_method_return(m, "bas", 1, 0);
}

int selfTest(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto& helper = helperOf(userdata);
    record(helper, "RunReadinessSelfTest");
    if (helper.hang)
        return 1;
    return sd_bus_reply_method_return(
        m, "bxbbbs", 1, static_cast<int64_t>(2), 0, 1, 1, "Fan control verified on 2 fans.");
}

int health(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    record(helperOf(userdata), "QueryHealthStatus");
    return sd_bus_reply_method_return(m, "bbs", 1, 0, "Automatic (macOS default)");
}

int terminate(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto& helper = helperOf(userdata);
    record(helper, "TerminateForUpgrade");
    if (!helper.upgradeText.empty())
        helper.heartbeatText = heartbeatFor(helper.upgradeText);
    helper.exitNow = helper.exitOnTerminate;
    return sd_bus_reply_method_return(m, "b", 1);
}

// The first start succeeds and the calibration then runs for good.
int startCalibration(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto& helper = helperOf(userdata);
    record(helper, "StartFanCalibration");
    if (helper.calibrating)
        return sd_bus_reply_method_return(m, "bas", 0, 1, "A fan calibration is already running.");
    helper.calibrating = true;
    return sd_bus_reply_method_return(m, "bas", 1, 0);
}

int queryCalibration(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto& helper = helperOf(userdata);
    record(helper, "QueryFanCalibration");
    if (!helper.calibrating)
        return sd_bus_reply_method_return(m, "sdss", "uncalibrated", 0.0, "", "");
    return sd_bus_reply_method_return(m, "sdss", "running", 0.25, "pwm1: duty 223: 2150 RPM", "");
}

const sd_bus_vtable helperVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("PingHeartbeat", "", "bs", ping, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ApplyFanTarget", "xdd", "bdas", applyFanTarget, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RestoreAutomaticControl", "", "bas", restore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RunReadinessSelfTest", "", "bxbbbs", selfTest, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("QueryHealthStatus", "", "bbs", health, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("TerminateForUpgrade", "", "b", terminate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartFanCalibration", "", "bas", startCalibration, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("QueryFanCalibration", "", "sdss", queryCalibration, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    Helper helper;
    const char* address = nullptr;
    const char* logPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue)
            address = argv[++i];
        else if (arg == "--log" && hasValue)
            logPath = argv[++i];
        else if (arg == "--version" && hasValue)
            helper.heartbeatText = heartbeatFor(argv[++i]);
        else if (arg == "--upgrade-to" && hasValue)
            helper.upgradeText = argv[++i];
        else if (arg == "--exit-on-terminate")
            helper.exitOnTerminate = true;
        else if (arg == "--fan-reply" && hasValue)
            helper.fanReply = argv[++i];
        else if (arg == "--hang")
            helper.hang = true;
        else {
            std::fprintf(stderr, "FakeHelper: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (address == nullptr || logPath == nullptr)
        return 2;
    helper.log = std::fopen(logPath, "a");
    if (helper.log == nullptr)
        return 1;

    return serveOnBus("FakeHelper", address,
        {"/app/tavrix/helper", "app.tavrix.Helper1", helperVTable, &helper, "app.tavrix.helper"}, &helper.exitNow);
}
