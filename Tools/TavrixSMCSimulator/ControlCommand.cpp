#include "ControlCommand.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

namespace tavrix::simulator {

namespace {

constexpr std::uint64_t maxStepsPerCommand = 10'000'000;

std::vector<std::string> words(std::string_view line)
{
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

ControlReply ok(std::string text = {}) { return {true, text.empty() || text.back() == '\n' ? text : text + "\n"}; }
ControlReply bad(const std::string& text) { return {false, "error: " + text + "\n"}; }

// strtod accepts what people type ("80", "80.5", "1e3", "nan"); the whole
// word must go.
bool parseAnyDouble(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

bool parseDouble(const std::string& text, double& out) { return parseAnyDouble(text, out) && std::isfinite(out); }

template <class Int>
bool parseInteger(const std::string& text, Int& out)
{
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool parseSwitch(const std::string& text, bool& out)
{
    if (text == "on") {
        out = true;
        return true;
    }
    if (text == "off") {
        out = false;
        return true;
    }
    return false;
}

std::string keyText(const std::string& word) { return std::string(SMCKey(word).description()); }

bool validKeyWord(const std::string& word)
{
    if (word.empty() || word.size() > 4)
        return false;
    for (char c : word)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string general(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

std::string describeFaults(const SimulatedSMCFaults& faults)
{
    std::vector<std::string> parts;
    if (faults.accessDeniedWrites > 0)
        parts.push_back("access-denied " + std::to_string(faults.accessDeniedWrites));
    if (faults.diagnosticUnlockRefused)
        parts.push_back("ftst-refused");
    if (faults.keyCountUnreadable)
        parts.push_back("keycount-unreadable");
    if (faults.overrideBoostRPM > 0)
        parts.push_back("override-boost " + fixed(faults.overrideBoostRPM, 0));
    for (const auto& [key, failure] : faults.failingKeys) {
        std::string scope;
        if (failure.onRead && failure.onWrite && failure.onInformation)
            scope = "all";
        else {
            if (failure.onRead)
                scope += scope.empty() ? "read" : ",read";
            if (failure.onWrite)
                scope += scope.empty() ? "write" : ",write";
            if (failure.onInformation)
                scope += scope.empty() ? "info" : ",info";
        }
        parts.push_back("fail '" + key + "' " + std::to_string(failure.resultCode) + " " + scope);
    }
    for (const auto& [key, value] : faults.pinnedValues)
        parts.push_back("pin '" + key + "' " + general(static_cast<double>(value)));
    for (int fan : faults.stalledFans)
        parts.push_back("stall " + std::to_string(fan));
    if (parts.empty())
        return "none";
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

using Arguments = std::span<const std::string>;

// A fault changes `faults` as its arguments say, or says why it cannot.
using FaultHandler = std::optional<std::string> (*)(const SimulatedSMCDevice&, Arguments, SimulatedSMCFaults&);

std::optional<std::string> clearFaults(const SimulatedSMCDevice&, Arguments, SimulatedSMCFaults& faults)
{
    faults = {};
    return std::nullopt;
}

std::optional<std::string> accessDenied(const SimulatedSMCDevice&, Arguments args, SimulatedSMCFaults& faults)
{
    int count = 0;
    if (!parseInteger(args[0], count) || count < 0)
        return "access-denied needs a count of 0 or more";
    faults.accessDeniedWrites = count;
    return std::nullopt;
}

std::optional<std::string> setSwitch(const std::string& text, std::string_view name, bool& out)
{
    if (!parseSwitch(text, out))
        return std::string(name) + " needs on or off";
    return std::nullopt;
}

std::optional<std::string> ftstRefused(const SimulatedSMCDevice&, Arguments args, SimulatedSMCFaults& faults)
{
    return setSwitch(args[0], "ftst-refused", faults.diagnosticUnlockRefused);
}

std::optional<std::string> keyCountUnreadable(const SimulatedSMCDevice&, Arguments args, SimulatedSMCFaults& faults)
{
    return setSwitch(args[0], "keycount-unreadable", faults.keyCountUnreadable);
}

std::optional<std::string> overrideBoost(const SimulatedSMCDevice&, Arguments args, SimulatedSMCFaults& faults)
{
    double rpm = 0;
    if (!parseDouble(args[0], rpm) || rpm < 0)
        return "override-boost needs an RPM of 0 or more";
    faults.overrideBoostRPM = rpm;
    return std::nullopt;
}

// Which commands of a key fail.
struct FailureScope {
    std::string_view name;
    bool onRead;
    bool onWrite;
    bool onInformation;
};

constexpr FailureScope failureScopes[] = {
    {"read", true, false, false},
    {"write", false, true, false},
    {"info", false, false, true},
    {"all", true, true, true},
};

std::optional<std::string> failKey(const SimulatedSMCDevice&, Arguments args, SimulatedSMCFaults& faults)
{
    if (!validKeyWord(args[0]))
        return "not a key: '" + args[0] + "'";
    const std::string key = keyText(args[0]);
    if (args.size() == 2 && args[1] == "off") {
        faults.failingKeys.erase(key);
        return std::nullopt;
    }
    if (args.size() < 2)
        return "fail needs KEY CODE [read|write|info|all] or KEY off";
    int code = 0;
    if (!parseInteger(args[1], code) || code < 1 || code > 255)
        return "a result code is 1 to 255";
    const std::string_view scope = args.size() == 3 ? std::string_view(args[2]) : "all";
    const auto failure = std::find_if(std::begin(failureScopes), std::end(failureScopes),
        [&](const FailureScope& candidate) { return candidate.name == scope; });
    if (failure == std::end(failureScopes))
        return "scope is read, write, info or all";
    faults.failingKeys[key] = {
        static_cast<std::uint8_t>(code), failure->onRead, failure->onWrite, failure->onInformation};
    return std::nullopt;
}

std::optional<std::string> pinKey(const SimulatedSMCDevice&, Arguments args, SimulatedSMCFaults& faults)
{
    if (!validKeyWord(args[0]))
        return "not a key: '" + args[0] + "'";
    const std::string key = keyText(args[0]);
    double value = 0;
    if (args[1] == "off")
        faults.pinnedValues.erase(key);
    else if (parseAnyDouble(args[1], value)) // a broken sensor may read not-a-number
        faults.pinnedValues[key] = static_cast<float>(value);
    else
        return "pin needs KEY VALUE or KEY off";
    return std::nullopt;
}

std::optional<std::string> fanMinZero(const SimulatedSMCDevice& device, Arguments args, SimulatedSMCFaults& faults)
{
    int fan = 0;
    bool on = false;
    if (!parseInteger(args[0], fan) || fan < 0 || static_cast<std::size_t>(fan) >= device.machine().fans.size())
        return "no fan " + args[0];
    if (!parseSwitch(args[1], on))
        return "fan-min-zero needs FAN on|off";
    const std::string key(SMCKey::fanMinRPM(fan).description());
    if (on)
        faults.pinnedValues[key] = 0.0f;
    else
        faults.pinnedValues.erase(key);
    return std::nullopt;
}

std::optional<std::string> stallFan(const SimulatedSMCDevice& device, Arguments args, SimulatedSMCFaults& faults)
{
    int fan = 0;
    bool on = false;
    if (!parseInteger(args[0], fan) || fan < 0 || static_cast<std::size_t>(fan) >= device.machine().fans.size())
        return "no fan " + args[0];
    if (!parseSwitch(args[1], on))
        return "stall needs FAN on|off";
    if (on)
        faults.stalledFans.insert(fan);
    else
        faults.stalledFans.erase(fan);
    return std::nullopt;
}

struct Fault {
    std::string_view name;
    std::size_t minArguments; ///< after the fault's name
    std::size_t maxArguments;
    FaultHandler apply;
    std::string_view help;          ///< its lines of the command list
    std::string_view doneText = {}; ///< the reply; empty: the faults now on
};

// In the order of the command list.
constexpr Fault faultTable[] = {
    {"access-denied", 1, 1, accessDenied,
        "  fault access-denied N          refuse the first N mode/target writes after each return to automatic\n"},
    {"ftst-refused", 1, 1, ftstRefused, "  fault ftst-refused on|off      refuse every write of \"Ftst\"\n"},
    {"keycount-unreadable", 1, 1, keyCountUnreadable, "  fault keycount-unreadable on|off  \"#KEY\" cannot be read\n"},
    {"override-boost", 1, 1, overrideBoost,
        "  fault override-boost RPM       the firmware runs manual fans RPM above target (0: off)\n"},
    {"fail", 1, 3, failKey,
        "  fault fail KEY CODE [read|write|info|all]  KEY fails with result CODE\n"
        "  fault fail KEY off\n"},
    {"pin", 2, 2, pinKey, "  fault pin KEY VALUE|off        reads of KEY return VALUE (a sensor out of range)\n"},
    {"fan-min-zero", 2, 2, fanMinZero, "  fault fan-min-zero FAN on|off  the fan's minimum reads 0\n"},
    {"stall", 2, 2, stallFan,
        "  fault stall FAN on|off         the fan stops within three steps whatever its target (off: it spins up "
        "again)\n"},
    {"clear", 0, 0, clearFaults, "  fault clear                    every fault off\n", "faults cleared"},
};

using CommandHandler = ControlReply (*)(SimulatedSMCDevice&, Arguments);

ControlReply showStatus(SimulatedSMCDevice& device, Arguments) { return ok(describeState(device.state())); }

ControlReply setLoad(SimulatedSMCDevice& device, Arguments args)
{
    double percent = 0;
    if (!parseDouble(args[0], percent) || percent < 0 || percent > 100)
        return bad("load needs a percentage from 0 to 100");
    device.setLoadPercent(percent);
    return ok("load: " + fixed(percent, 1) + " %");
}

ControlReply step(SimulatedSMCDevice& device, Arguments args)
{
    std::uint64_t count = 1;
    if (args.size() == 1 && (!parseInteger(args[0], count) || count < 1 || count > maxStepsPerCommand))
        return bad("step needs a count from 1 to " + std::to_string(maxStepsPerCommand));
    device.step(count);
    const SimulatedSMCState state = device.state();
    return ok("time: " + fixed(state.elapsedSeconds, 3) + " s (" + std::to_string(state.steps) + " steps)");
}

ControlReply sleepAndWake(SimulatedSMCDevice& device, Arguments)
{
    device.simulateSleep();
    return ok("slept and woke; open handles are now invalid");
}

ControlReply runFault(SimulatedSMCDevice& device, Arguments args)
{
    if (args.empty())
        return bad("fault needs a name; see help");
    const std::string& name = args[0];
    const Arguments rest = args.subspan(1);
    const auto fault = std::find_if(std::begin(faultTable), std::end(faultTable), [&](const Fault& f) {
        return f.name == name && rest.size() >= f.minArguments && rest.size() <= f.maxArguments;
    });
    if (fault == std::end(faultTable))
        return bad("unknown fault or wrong arguments: " + name + "; see help");
    SimulatedSMCFaults faults = device.faults();
    if (auto refusal = fault->apply(device, rest, faults))
        return bad(*refusal);
    device.setFaults(faults);
    if (!fault->doneText.empty())
        return ok(std::string(fault->doneText));
    return ok("faults: " + describeFaults(device.faults()));
}

ControlReply showHelp(SimulatedSMCDevice&, Arguments) { return ok(controlCommandHelp()); }

struct Command {
    std::string_view name;
    std::size_t minArguments;
    std::size_t maxArguments;
    CommandHandler run;
    std::string_view help; ///< its line of the command list; empty for "fault", listed by its faults
};

constexpr std::size_t anyCount = std::numeric_limits<std::size_t>::max();

// In the order of the command list.
constexpr Command commandTable[] = {
    {"status", 0, 0, showStatus, "  status                         fans, temperatures, flags and faults\n"},
    {"load", 1, 1, setLoad, "  load PERCENT                   set the load level, 0 to 100\n"},
    {"step", 0, 1, step, "  step [COUNT]                   advance the physics by COUNT time steps (default 1)\n"},
    {"sleep", 0, 0, sleepAndWake, "  sleep                          sleep and wake: open handles become invalid\n"},
    {"fault", 0, anyCount, runFault, {}},
    {"help", 0, 0, showHelp, "  help\n"},
};

} // namespace

std::string describeState(const SimulatedSMCState& state)
{
    std::ostringstream out;
    out << "machine: " << state.machineName << "\n";
    out << "time: " << fixed(state.elapsedSeconds, 3) << " s (" << state.steps << " steps)\n";
    out << "load: " << fixed(state.loadPercent, 1) << " %\n";
    out << "soc: " << fixed(state.socCelsius, 2) << " \u00B0C, surface: " << fixed(state.surfaceCelsius, 2)
        << " \u00B0C\n";
    for (std::size_t i = 0; i < state.fans.size(); ++i) {
        const SimulatedFanState& fan = state.fans[i];
        out << "fan " << i << ": actual " << fixed(fan.actualRPM, 0) << " rpm, target " << fixed(fan.targetRPM, 0)
            << " rpm, mode " << (fan.isManual ? "manual" : "auto");
        if (fan.isOverridden)
            out << " (firmware override)";
        out << "\n";
    }
    for (const auto& [key, celsius] : state.sensors)
        out << "sensor " << key << ": " << fixed(celsius, 2) << " \u00B0C\n";
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%04x", state.forcedModeBitmask);
    out << "flags: ftst " << (state.diagnosticUnlock ? 1 : 0) << ", fs! " << mask << ", access-denied left "
        << state.accessDeniedWritesLeft << ", connections " << state.openConnections << ", sleeps " << state.sleeps
        << ", keys " << state.keyCount << "\n";
    out << "faults: " << describeFaults(state.faults) << "\n";
    return out.str();
}

std::string controlCommandHelp()
{
    std::string help = "commands:\n";
    for (const Command& command : commandTable) {
        if (!command.help.empty())
            help += command.help;
        else
            for (const Fault& fault : faultTable)
                help += fault.help;
    }
    return help;
}

ControlReply runControlCommand(SimulatedSMCDevice& device, std::string_view line)
{
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return bad("empty command; see help");
    const Arguments args = Arguments(w).subspan(1);
    for (const Command& command : commandTable)
        if (command.name == w[0] && args.size() >= command.minArguments && args.size() <= command.maxArguments)
            return command.run(device, args);
    return bad("unknown command or wrong arguments: " + std::string(line) + "; see help");
}

} // namespace tavrix::simulator
