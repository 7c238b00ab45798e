#include "MachineProfile.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

namespace tavrix::simulator {

namespace {

using nlohmann::json;

// A profile error: where it is and what is wrong.
struct ProfileError {
    std::string message;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) { throw ProfileError{where + ": " + what}; }

void expectObject(const json& value, const std::string& where, std::set<std::string> allowed)
{
    if (!value.is_object())
        fail(where, "expected an object");
    for (const auto& [name, unused] : value.items())
        if (allowed.count(name) == 0)
            fail(where.empty() ? name : where + "." + name, "unknown field");
}

std::string path(const std::string& where, const std::string& name) { return where.empty() ? name : where + "." + name; }

const json* field(const json& object, const std::string& name, bool required, const std::string& where)
{
    auto it = object.find(name);
    if (it == object.end()) {
        if (required)
            fail(path(where, name), "missing");
        return nullptr;
    }
    return &*it;
}

void readNumber(const json& object, const std::string& name, double& out, bool required, const std::string& where)
{
    const json* value = field(object, name, required, where);
    if (value == nullptr)
        return;
    if (!value->is_number())
        fail(path(where, name), "expected a number");
    out = value->get<double>();
    if (!std::isfinite(out))
        fail(path(where, name), "expected a finite number");
}

std::string readString(const json& object, const std::string& name, const std::string& where)
{
    const json* value = field(object, name, true, where);
    if (!value->is_string())
        fail(path(where, name), "expected a string");
    return value->get<std::string>();
}

SMCKey readKeyText(const json& object, const std::string& name, const std::string& where)
{
    const std::string text = readString(object, name, where);
    if (text.size() != 4)
        fail(path(where, name), "a key is exactly four characters, got \"" + text + "\"");
    for (char c : text)
        if (c < 0x20 || c > 0x7E)
            fail(path(where, name), "a key is printable ASCII");
    return SMCKey(text);
}

std::vector<std::uint8_t> parseHex(const std::string& text, const std::string& where)
{
    if (text.size() % 2 != 0)
        fail(where, "hex value needs an even number of digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned byte = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = text[j];
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                fail(where, "not a hex digit: '" + std::string(1, c) + "'");
            byte = byte * 16 + digit;
        }
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    return bytes;
}

SimulatedMachine parse(const json& root)
{
    SimulatedMachine machine;
    expectObject(root, "", {"name", "timeStepSeconds", "initialLoadPercent", "thermal", "firmware", "fans", "sensors", "keys"});
    machine.name = readString(root, "name", "");
    readNumber(root, "timeStepSeconds", machine.timeStepSeconds, false, "");
    readNumber(root, "initialLoadPercent", machine.initialLoadPercent, false, "");

    if (const json* thermal = field(root, "thermal", false, "")) {
        expectObject(*thermal, "thermal",
            {"ambientCelsius", "idleRiseCelsius", "loadRiseCelsius", "timeConstantSeconds", "fanCoolingGain",
                "surfaceCoupling", "surfaceTimeConstantSeconds"});
        SimulatedThermalModel& t = machine.thermal;
        readNumber(*thermal, "ambientCelsius", t.ambientCelsius, false, "thermal");
        readNumber(*thermal, "idleRiseCelsius", t.idleRiseCelsius, false, "thermal");
        readNumber(*thermal, "loadRiseCelsius", t.loadRiseCelsius, false, "thermal");
        readNumber(*thermal, "timeConstantSeconds", t.timeConstantSeconds, false, "thermal");
        readNumber(*thermal, "fanCoolingGain", t.fanCoolingGain, false, "thermal");
        readNumber(*thermal, "surfaceCoupling", t.surfaceCoupling, false, "thermal");
        readNumber(*thermal, "surfaceTimeConstantSeconds", t.surfaceTimeConstantSeconds, false, "thermal");
    }
    if (const json* firmware = field(root, "firmware", false, "")) {
        expectObject(*firmware, "firmware", {"curveStartCelsius", "curveFullCelsius", "overrideCelsius"});
        readNumber(*firmware, "curveStartCelsius", machine.firmware.curveStartCelsius, false, "firmware");
        readNumber(*firmware, "curveFullCelsius", machine.firmware.curveFullCelsius, false, "firmware");
        readNumber(*firmware, "overrideCelsius", machine.firmware.overrideCelsius, false, "firmware");
    }

    const json* fans = field(root, "fans", true, "");
    if (!fans->is_array())
        fail("fans", "expected an array");
    for (std::size_t i = 0; i < fans->size(); ++i) {
        const std::string where = "fans[" + std::to_string(i) + "]";
        const json& entry = (*fans)[i];
        expectObject(entry, where, {"minRPM", "maxRPM", "initialRPM", "slewRPMPerSecond"});
        SimulatedFan fan;
        readNumber(entry, "minRPM", fan.minRPM, true, where);
        readNumber(entry, "maxRPM", fan.maxRPM, true, where);
        fan.initialRPM = fan.minRPM;
        readNumber(entry, "initialRPM", fan.initialRPM, false, where);
        readNumber(entry, "slewRPMPerSecond", fan.slewRPMPerSecond, false, where);
        machine.fans.push_back(fan);
    }

    const json* sensors = field(root, "sensors", true, "");
    if (!sensors->is_array())
        fail("sensors", "expected an array");
    for (std::size_t i = 0; i < sensors->size(); ++i) {
        const std::string where = "sensors[" + std::to_string(i) + "]";
        const json& entry = (*sensors)[i];
        expectObject(entry, where, {"key", "placement", "offsetCelsius"});
        SimulatedSensor sensor;
        sensor.key = readKeyText(entry, "key", where);
        const std::string placement = readString(entry, "placement", where);
        if (placement == "soc")
            sensor.placement = SimulatedSensorPlacement::soc;
        else if (placement == "surface")
            sensor.placement = SimulatedSensorPlacement::surface;
        else
            fail(where + ".placement", "expected \"soc\" or \"surface\", got \"" + placement + "\"");
        readNumber(entry, "offsetCelsius", sensor.offsetCelsius, false, where);
        machine.sensors.push_back(sensor);
    }

    if (const json* keys = field(root, "keys", false, "")) {
        if (!keys->is_array())
            fail("keys", "expected an array");
        for (std::size_t i = 0; i < keys->size(); ++i) {
            const std::string where = "keys[" + std::to_string(i) + "]";
            const json& entry = (*keys)[i];
            expectObject(entry, where, {"key", "type", "size", "value", "access"});
            SimulatedKey key;
            key.key = readKeyText(entry, "key", where);
            const std::string type = readString(entry, "type", where);
            if (type.size() != 4)
                fail(where + ".type", "a type code is exactly four characters, got \"" + type + "\"");
            key.dataTypeCode = smcTypeCode(type);
            const json* size = field(entry, "size", true, where);
            if (!size->is_number_unsigned() || size->get<std::uint64_t>() > 255)
                fail(where + ".size", "expected a whole number from 0 to 255");
            key.dataSize = static_cast<std::uint32_t>(size->get<std::uint64_t>());
            key.value.assign(key.dataSize, 0);
            if (const json* value = field(entry, "value", false, where)) {
                if (!value->is_string())
                    fail(where + ".value", "expected a hex string");
                key.value = parseHex(value->get<std::string>(), where + ".value");
                if (key.value.size() != key.dataSize)
                    fail(where + ".value", "has " + std::to_string(key.value.size()) + " bytes, size says "
                            + std::to_string(key.dataSize));
            }
            const std::string access = readString(entry, "access", where);
            if (access == "r")
                key.access = SMCKeyAccess::readOnly();
            else if (access == "rw")
                key.access = SMCKeyAccess::readWrite();
            else if (access == "w")
                key.access = SMCKeyAccess::writeOnly();
            else
                fail(where + ".access", "expected \"r\", \"w\" or \"rw\", got \"" + access + "\"");
            machine.otherKeys.push_back(std::move(key));
        }
    }
    return machine;
}

} // namespace

Result<SimulatedMachine, std::string> parseMachineProfile(std::string_view text)
{
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& error) {
        return "not valid JSON (" + std::string(error.what()) + ")";
    }
    try {
        return parse(root);
    } catch (const ProfileError& error) {
        return error.message;
    } catch (const json::exception& error) {
        return std::string(error.what());
    }
}

Result<SimulatedMachine, std::string> loadMachineProfile(const std::string& path)
{
    // A profile is a few hundred kilobytes at most; anything far larger (or
    // endless, like a device file) is not one.
    constexpr std::size_t maxProfileBytes = 16 * 1024 * 1024;
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return "cannot read profile " + path + ": it is a directory";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read profile " + path;
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > maxProfileBytes)
            return "profile " + path + ": larger than " + std::to_string(maxProfileBytes / (1024 * 1024)) + " MiB";
    }
    if (in.bad())
        return "cannot read profile " + path;
    auto machine = parseMachineProfile(text);
    if (!machine)
        return "profile " + path + ": " + machine.error();
    return machine;
}

} // namespace tavrix::simulator
