/*
 * Picks out the temperature inputs that matter to a fan calibration and reads them in °C on
 * demand. The first call of either `sensors` or `read` runs the search, which walks the hwmon
 * devices, asks `kindOf` about each labelled input and fills two lists in step. `sensors` hands
 * out the descriptions with their limits, fixed from then on, while `read` goes back to the
 * devices each time. Callers match a reading to its sensor by position alone.
 */
#include "SMCBridge/Driver/HwmonThermometer.h"

#include "SMCBridge/Driver/HwmonTemperatureRoles.h"

#include <charconv>
#include <cstring>

namespace tavrix {

namespace {

// A limit file in millidegrees, in °C; none when absent or no number.
std::optional<double> limitIn(SysfsFileAccess& files, const std::string& path)
{
    auto text = files.readFile(path);
    if (!text)
        return std::nullopt;
    std::string_view digits = *text;
    // sysfs ends a value with a newline, which would fail the whole-text check below: "100000\n"
    // becomes "100000", then 100.0.
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' '))
        digits.remove_suffix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Text left over after the number voids it, so "85000x" gives no limit rather than 85.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return static_cast<double>(value) / 1000.0;
}

} // namespace

std::optional<FanCalibrationSensorKind> HwmonThermometer::kindOf(std::string_view chip, std::string_view label)
{
    const auto role = hwmonTemperatureRole(chip, label);
    if (!role)
        return std::nullopt;
    if (role->key == SMCKey("Tp0P"))
        return FanCalibrationSensorKind::cpuPackage;
    // Two different keys count as board sensors.
    if (role->key == SMCKey("TC0P") || role->key == SMCKey("TM0P"))
        return FanCalibrationSensorKind::board;
    if (role->key == SMCKey("TG0P"))
        return FanCalibrationSensorKind::gpu;
    return std::nullopt;
}

HwmonThermometer::HwmonThermometer(
    std::string_view sysfsRoot, std::shared_ptr<SysfsFileAccess> files, std::string_view calibratedFolder)
    : m_sysfsRoot(sysfsRoot)
    , m_calibratedFolder(calibratedFolder)
    , m_files(std::move(files))
{ }

std::vector<FanCalibrationSensor> HwmonThermometer::sensors()
{
    std::call_once(m_found, [this] { find(); });
    return m_sensors;
}

void HwmonThermometer::find()
{
    auto& files = m_files;
    for (auto& location : HwmonDevice::list(m_sysfsRoot)) {
        auto device = std::make_shared<HwmonDevice>(files, location);
        for (const auto& input : device->temperatureInputs()) {
            const auto kind = kindOf(location.name, input.label);
            // Skipped before either list grows, and before any limit file is read.
            if (!kind || (*kind == FanCalibrationSensorKind::gpu && location.folder != m_calibratedFolder))
                continue;
            const std::string base = "temp" + std::to_string(input.number);
            FanCalibrationSensor sensor;
            sensor.name = location.name + " “" + input.label + "”";
            sensor.kind = *kind;
            sensor.maxCelsius = limitIn(*files, device->filePath(base + "_max"));
            sensor.critCelsius = limitIn(*files, device->filePath(base + "_crit"));
            m_sensors.push_back(std::move(sensor));
            // Pushed in the same pass as its sensor, so both share an index; the shared pointer
            // keeps the device alive for later reads.
            m_inputs.push_back({device, input.number});
        }
    }
}

std::vector<FanCalibrationTemperature> HwmonThermometer::read()
{
    std::call_once(m_found, [this] { find(); });
    std::vector<FanCalibrationTemperature> readings;
    readings.reserve(m_inputs.size());
    for (const auto& input : m_inputs) {
        auto celsius = input.device->readTemperature(input.number);
        if (celsius)
            readings.emplace_back(*celsius);
        else
            readings.emplace_back(std::string(std::strerror(celsius.error().code)));
    }
    return readings;
}

} // namespace tavrix
