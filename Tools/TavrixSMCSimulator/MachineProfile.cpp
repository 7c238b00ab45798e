#include "MachineProfile.h"

#include "SMCBridge/Common/HexDigit.h"
#include "SMCBridge/Common/ReadAll.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <iterator>
#include <type_traits>
#include <unistd.h>

namespace tavrix::simulator {

namespace {

using nlohmann::json;

// A profile error: where it is and what is wrong.
struct ProfileError {
    std::string message;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) { throw ProfileError{where + ": " + what}; }

std::string path(const std::string& where, const std::string& name)
{
    return where.empty() ? name : where + "." + name;
}

double numberAt(const json& value, const std::string& where)
{
    if (!value.is_number())
        fail(where, "expected a number");
    const double number = value.get<double>();
    if (!std::isfinite(number))
        fail(where, "expected a finite number");
    return number;
}

std::string stringAt(const json& value, const std::string& where)
{
    if (!value.is_string())
        fail(where, "expected a string");
    return value.get<std::string>();
}

SMCKey keyAt(const json& value, const std::string& where)
{
    const std::string text = stringAt(value, where);
    if (text.size() != 4)
        fail(where, "a key is exactly four characters, got \"" + text + "\"");
    for (char c : text)
        if (c < 0x20 || c > 0x7E)
            fail(where, "a key is printable ASCII");
    return SMCKey(text);
}

std::vector<std::uint8_t> parseHex(const std::string& text, const std::string& where)
{
    if (text.size() % 2 != 0)
        fail(where, "hex value needs an even number of digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int byte = 0;
        for (char c : {text[i], text[i + 1]}) {
            const int digit = hexDigitValue(c);
            if (digit < 0)
                fail(where, "not a hex digit: '" + std::string(1, c) + "'");
            byte = byte * 16 + digit;
        }
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    return bytes;
}

// One field of a profile object: its name, whether it must be there, and
// how its value goes into the record (`where` names the field).
template <class Record>
struct Field {
    std::string_view name;
    bool required;
    void (*read)(const json& value, const std::string& where, Record& record);
};

// Checks that `object` holds no other fields, then reads them in table order.
template <class Record, std::size_t N>
void readObject(const json& object, const std::string& where, const Field<Record> (&fields)[N], Record& record)
{
    if (!object.is_object())
        fail(where, "expected an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& name = it.key();
        if (std::none_of(std::begin(fields), std::end(fields), [&](const Field<Record>& f) { return f.name == name; }))
            fail(path(where, name), "unknown field");
    }
    for (const Field<Record>& f : fields) {
        const std::string name(f.name);
        const auto it = object.find(name);
        if (it != object.end())
            f.read(*it, path(where, name), record);
        else if (f.required)
            fail(path(where, name), "missing");
    }
}

template <class Member>
struct MemberOf;
template <class Record, class Value>
struct MemberOf<Value Record::*> {
    using RecordType = Record;
};
template <auto member>
using RecordOf = typename MemberOf<decltype(member)>::RecordType;

template <auto member>
void number(const json& value, const std::string& where, RecordOf<member>& record)
{
    record.*member = numberAt(value, where);
}

template <auto member>
void string(const json& value, const std::string& where, RecordOf<member>& record)
{
    record.*member = stringAt(value, where);
}

template <auto member>
void key(const json& value, const std::string& where, RecordOf<member>& record)
{
    record.*member = keyAt(value, where);
}

// A nested object read with its own table.
template <auto member, const auto& fields>
void object(const json& value, const std::string& where, RecordOf<member>& record)
{
    readObject(value, where, fields, record.*member);
}

// An array of objects, each read with `fields` ("fans[1].maxRPM").
template <auto member, const auto& fields>
void array(const json& value, const std::string& where, RecordOf<member>& record)
{
    if (!value.is_array())
        fail(where, "expected an array");
    for (std::size_t i = 0; i < value.size(); ++i) {
        typename std::remove_reference_t<decltype(record.*member)>::value_type entry;
        readObject(value[i], where + "[" + std::to_string(i) + "]", fields, entry);
        (record.*member).push_back(std::move(entry));
    }
}

constexpr Field<SimulatedThermalModel> thermalFields[] = {
    {"ambientCelsius", false, number<&SimulatedThermalModel::ambientCelsius>},
    {"idleRiseCelsius", false, number<&SimulatedThermalModel::idleRiseCelsius>},
    {"loadRiseCelsius", false, number<&SimulatedThermalModel::loadRiseCelsius>},
    {"timeConstantSeconds", false, number<&SimulatedThermalModel::timeConstantSeconds>},
    {"fanCoolingGain", false, number<&SimulatedThermalModel::fanCoolingGain>},
    {"surfaceCoupling", false, number<&SimulatedThermalModel::surfaceCoupling>},
    {"surfaceTimeConstantSeconds", false, number<&SimulatedThermalModel::surfaceTimeConstantSeconds>},
};

constexpr Field<SimulatedFirmware> firmwareFields[] = {
    {"curveStartCelsius", false, number<&SimulatedFirmware::curveStartCelsius>},
    {"curveFullCelsius", false, number<&SimulatedFirmware::curveFullCelsius>},
    {"overrideCelsius", false, number<&SimulatedFirmware::overrideCelsius>},
};

// A fan starts at its minimum unless "initialRPM", read after it, says otherwise.
void minimumSpeed(const json& value, const std::string& where, SimulatedFan& fan)
{
    fan.minRPM = fan.initialRPM = numberAt(value, where);
}

constexpr Field<SimulatedFan> fanFields[] = {
    {"minRPM", true, minimumSpeed},
    {"maxRPM", true, number<&SimulatedFan::maxRPM>},
    {"initialRPM", false, number<&SimulatedFan::initialRPM>},
    {"slewRPMPerSecond", false, number<&SimulatedFan::slewRPMPerSecond>},
};

void placement(const json& value, const std::string& where, SimulatedSensor& sensor)
{
    const std::string text = stringAt(value, where);
    if (text == "soc")
        sensor.placement = SimulatedSensorPlacement::soc;
    else if (text == "surface")
        sensor.placement = SimulatedSensorPlacement::surface;
    else
        fail(where, "expected \"soc\" or \"surface\", got \"" + text + "\"");
}

constexpr Field<SimulatedSensor> sensorFields[] = {
    {"key", true, key<&SimulatedSensor::key>},
    {"placement", true, placement},
    {"offsetCelsius", false, number<&SimulatedSensor::offsetCelsius>},
};

void typeCode(const json& value, const std::string& where, SimulatedKey& key)
{
    const std::string text = stringAt(value, where);
    if (text.size() != 4)
        fail(where, "a type code is exactly four characters, got \"" + text + "\"");
    key.dataTypeCode = smcTypeCode(text);
}

// The value, when there is one, follows the size: all zeros by default.
void dataSize(const json& value, const std::string& where, SimulatedKey& key)
{
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255)
        fail(where, "expected a whole number from 0 to 255");
    key.dataSize = static_cast<std::uint32_t>(value.get<std::uint64_t>());
    key.value.assign(key.dataSize, 0);
}

void hexValue(const json& value, const std::string& where, SimulatedKey& key)
{
    if (!value.is_string())
        fail(where, "expected a hex string");
    key.value = parseHex(value.get<std::string>(), where);
    if (key.value.size() != key.dataSize)
        fail(where, "has " + std::to_string(key.value.size()) + " bytes, size says " + std::to_string(key.dataSize));
}

void access(const json& value, const std::string& where, SimulatedKey& key)
{
    const std::string text = stringAt(value, where);
    if (text == "r")
        key.access = SMCKeyAccess::readOnly();
    else if (text == "rw")
        key.access = SMCKeyAccess::readWrite();
    else if (text == "w")
        key.access = SMCKeyAccess::writeOnly();
    else
        fail(where, "expected \"r\", \"w\" or \"rw\", got \"" + text + "\"");
}

constexpr Field<SimulatedKey> keyFields[] = {
    {"key", true, key<&SimulatedKey::key>},
    {"type", true, typeCode},
    {"size", true, dataSize},
    {"value", false, hexValue},
    {"access", true, access},
};

constexpr Field<SimulatedMachine> machineFields[] = {
    {"name", true, string<&SimulatedMachine::name>},
    {"timeStepSeconds", false, number<&SimulatedMachine::timeStepSeconds>},
    {"initialLoadPercent", false, number<&SimulatedMachine::initialLoadPercent>},
    {"thermal", false, object<&SimulatedMachine::thermal, thermalFields>},
    {"firmware", false, object<&SimulatedMachine::firmware, firmwareFields>},
    {"fans", true, array<&SimulatedMachine::fans, fanFields>},
    {"sensors", true, array<&SimulatedMachine::sensors, sensorFields>},
    {"keys", false, array<&SimulatedMachine::otherKeys, keyFields>},
};

SimulatedMachine parse(const json& root)
{
    SimulatedMachine machine;
    readObject(root, "", machineFields, machine);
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot read profile " + path;
    auto text = readAll(fd, maxProfileBytes + 1);
    ::close(fd);
    if (!text && text.error() == EISDIR)
        return "cannot read profile " + path + ": it is a directory";
    if (!text)
        return "cannot read profile " + path;
    if (text->size() > maxProfileBytes)
        return "profile " + path + ": larger than " + std::to_string(maxProfileBytes / (1024 * 1024)) + " MiB";
    auto machine = parseMachineProfile(*text);
    if (!machine)
        return "profile " + path + ": " + machine.error();
    return machine;
}

} // namespace tavrix::simulator
