#include "ControlCommand.h"

#include <charconv>
#include <cmath>
#include <cstdio>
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
    if (parts.empty())
        return "none";
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

ControlReply runFault(SimulatedSMCDevice& device, const std::vector<std::string>& w)
{
    if (w.size() < 2)
        return bad("fault needs a name; see help");
    SimulatedSMCFaults faults = device.faults();
    const std::string& name = w[1];
    if (name == "clear" && w.size() == 2) {
        device.setFaults({});
        return ok("faults cleared");
    }
    if (name == "access-denied" && w.size() == 3) {
        int count = 0;
        if (!parseInteger(w[2], count) || count < 0)
            return bad("access-denied needs a count of 0 or more");
        faults.accessDeniedWrites = count;
    } else if ((name == "ftst-refused" || name == "keycount-unreadable") && w.size() == 3) {
        bool on = false;
        if (!parseSwitch(w[2], on))
            return bad(name + " needs on or off");
        (name == "ftst-refused" ? faults.diagnosticUnlockRefused : faults.keyCountUnreadable) = on;
    } else if (name == "override-boost" && w.size() == 3) {
        double rpm = 0;
        if (!parseDouble(w[2], rpm) || rpm < 0)
            return bad("override-boost needs an RPM of 0 or more");
        faults.overrideBoostRPM = rpm;
    } else if (name == "fail" && w.size() >= 3 && w.size() <= 5) {
        if (!validKeyWord(w[2]))
            return bad("not a key: '" + w[2] + "'");
        const std::string key = keyText(w[2]);
        if (w.size() == 4 && w[3] == "off") {
            faults.failingKeys.erase(key);
        } else {
            if (w.size() < 4)
                return bad("fail needs KEY CODE [read|write|info|all] or KEY off");
            int code = 0;
            if (!parseInteger(w[3], code) || code < 1 || code > 255)
                return bad("a result code is 1 to 255");
            SimulatedKeyFailure failure;
            failure.resultCode = static_cast<std::uint8_t>(code);
            const std::string scope = w.size() == 5 ? w[4] : "all";
            if (scope == "read")
                failure = {failure.resultCode, true, false, false};
            else if (scope == "write")
                failure = {failure.resultCode, false, true, false};
            else if (scope == "info")
                failure = {failure.resultCode, false, false, true};
            else if (scope != "all")
                return bad("scope is read, write, info or all");
            faults.failingKeys[key] = failure;
        }
    } else if (name == "pin" && w.size() == 4) {
        if (!validKeyWord(w[2]))
            return bad("not a key: '" + w[2] + "'");
        const std::string key = keyText(w[2]);
        double value = 0;
        if (w[3] == "off")
            faults.pinnedValues.erase(key);
        else if (parseAnyDouble(w[3], value)) // a broken sensor may read not-a-number
            faults.pinnedValues[key] = static_cast<float>(value);
        else
            return bad("pin needs KEY VALUE or KEY off");
    } else if (name == "fan-min-zero" && w.size() == 4) {
        int fan = 0;
        bool on = false;
        if (!parseInteger(w[2], fan) || fan < 0 || static_cast<std::size_t>(fan) >= device.machine().fans.size())
            return bad("no fan " + w[2]);
        if (!parseSwitch(w[3], on))
            return bad("fan-min-zero needs FAN on|off");
        const std::string key(SMCKey::fanMinRPM(fan).description());
        if (on)
            faults.pinnedValues[key] = 0.0f;
        else
            faults.pinnedValues.erase(key);
    } else {
        return bad("unknown fault or wrong arguments: " + name + "; see help");
    }
    device.setFaults(faults);
    return ok("faults: " + describeFaults(device.faults()));
}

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
        out << "fan " << i << ": actual " << fixed(fan.actualRPM, 0) << " rpm, target "
            << fixed(fan.targetRPM, 0) << " rpm, mode " << (fan.isManual ? "manual" : "auto");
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
    return "commands:\n"
           "  status                         fans, temperatures, flags and faults\n"
           "  load PERCENT                   set the load level, 0 to 100\n"
           "  step [COUNT]                   advance the physics by COUNT time steps (default 1)\n"
           "  sleep                          sleep and wake: open handles become invalid\n"
           "  fault access-denied N          refuse the first N mode/target writes after each return to automatic\n"
           "  fault ftst-refused on|off      refuse every write of \"Ftst\"\n"
           "  fault keycount-unreadable on|off  \"#KEY\" cannot be read\n"
           "  fault override-boost RPM       the firmware runs manual fans RPM above target (0: off)\n"
           "  fault fail KEY CODE [read|write|info|all]  KEY fails with result CODE\n"
           "  fault fail KEY off\n"
           "  fault pin KEY VALUE|off        reads of KEY return VALUE (a sensor out of range)\n"
           "  fault fan-min-zero FAN on|off  the fan's minimum reads 0\n"
           "  fault clear                    every fault off\n"
           "  help\n";
}

ControlReply runControlCommand(SimulatedSMCDevice& device, std::string_view line)
{
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return bad("empty command; see help");
    const std::string& command = w[0];
    if (command == "help" && w.size() == 1)
        return ok(controlCommandHelp());
    if (command == "status" && w.size() == 1)
        return ok(describeState(device.state()));
    if (command == "load" && w.size() == 2) {
        double percent = 0;
        if (!parseDouble(w[1], percent) || percent < 0 || percent > 100)
            return bad("load needs a percentage from 0 to 100");
        device.setLoadPercent(percent);
        return ok("load: " + fixed(percent, 1) + " %");
    }
    if (command == "step" && w.size() <= 2) {
        std::uint64_t count = 1;
        if (w.size() == 2 && (!parseInteger(w[1], count) || count < 1 || count > maxStepsPerCommand))
            return bad("step needs a count from 1 to " + std::to_string(maxStepsPerCommand));
        device.step(count);
        const SimulatedSMCState state = device.state();
        return ok("time: " + fixed(state.elapsedSeconds, 3) + " s (" + std::to_string(state.steps) + " steps)");
    }
    if (command == "sleep" && w.size() == 1) {
        device.simulateSleep();
        return ok("slept and woke; open handles are now invalid");
    }
    if (command == "fault")
        return runFault(device, w);
    return bad("unknown command or wrong arguments: " + std::string(line) + "; see help");
}

} // namespace tavrix::simulator
