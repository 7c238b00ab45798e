#pragma once

/// @file
/// The description of a simulated machine: its fans, sensors, thermal
/// behaviour and the rest of its SMC key table.

#include "SMCBridge/Keys/SMCKey.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix {

/// Who may do what with a key.
struct SMCKeyAccess {
    bool readable = true;
    bool writable = false;

    static constexpr SMCKeyAccess readOnly() noexcept { return {true, false}; }
    static constexpr SMCKeyAccess readWrite() noexcept { return {true, true}; }
    static constexpr SMCKeyAccess writeOnly() noexcept { return {false, true}; }

    friend constexpr bool operator==(SMCKeyAccess, SMCKeyAccess) = default;
};

/// One entry of an SMC key table.
struct SimulatedKey {
    SMCKey key{""};
    std::uint32_t dataTypeCode = 0;  ///< four characters, most significant first ("flt ")
    std::uint32_t dataSize = 0;      ///< bytes, as the key information reports it
    std::vector<std::uint8_t> value; ///< exactly `dataSize` bytes
    SMCKeyAccess access;

    friend bool operator==(const SimulatedKey&, const SimulatedKey&) = default;
};

/// The type code of four characters ("flt ", "ui8 ").
std::uint32_t smcTypeCode(std::string_view fourCharacters) noexcept;

struct SimulatedFan {
    double minRPM = 1200;
    double maxRPM = 5800;
    double initialRPM = 1200;
    /// How fast the measured speed follows the commanded one.
    double slewRPMPerSecond = 1000;

    friend bool operator==(const SimulatedFan&, const SimulatedFan&) = default;
};

/// Where a temperature sensor sits.
enum class SimulatedSensorPlacement : std::uint8_t {
    soc,     ///< on the die: follows the SoC temperature directly
    surface, ///< palm rest, battery, enclosure: follows the slow surface temperature
};

struct SimulatedSensor {
    SMCKey key{""};
    SimulatedSensorPlacement placement = SimulatedSensorPlacement::soc;
    double offsetCelsius = 0; ///< added to the temperature of its placement

    friend bool operator==(const SimulatedSensor&, const SimulatedSensor&) = default;
};

/// A first-order thermal model of the SoC and the case around it.
///
/// The SoC settles towards ambient + idle rise + load rise × load ÷ (1 +
/// fan cooling gain × mean fan speed as a fraction of its maximum), with the
/// time constant given; the surface settles towards ambient + coupling ×
/// (SoC − ambient) with its own, longer time constant.
struct SimulatedThermalModel {
    double ambientCelsius = 24;
    double idleRiseCelsius = 14;
    double loadRiseCelsius = 70;
    double timeConstantSeconds = 12;
    double fanCoolingGain = 1.5;
    double surfaceCoupling = 0.3;
    double surfaceTimeConstantSeconds = 60;

    friend bool operator==(const SimulatedThermalModel&, const SimulatedThermalModel&) = default;
};

/// The firmware's own fan control.
struct SimulatedFirmware {
    /// Automatic control runs the fans at their minimum up to this SoC
    /// temperature, at their maximum from `curveFullCelsius`, linearly between.
    double curveStartCelsius = 55;
    double curveFullCelsius = 95;
    /// From this SoC temperature on, the firmware raises a manual fan to its
    /// own curve when that is above the fan's target.
    double overrideCelsius = 100;

    friend bool operator==(const SimulatedFirmware&, const SimulatedFirmware&) = default;
};

/// Everything a simulated SMC is built from.
struct SimulatedMachine {
    std::string name;
    double timeStepSeconds = 0.1;
    double initialLoadPercent = 10;
    SimulatedThermalModel thermal;
    SimulatedFirmware firmware;
    std::vector<SimulatedFan> fans;
    std::vector<SimulatedSensor> sensors;
    /// Every other key of the table (identification, power, voltages…).
    /// The fan, sensor and control keys are generated from the lists above.
    std::vector<SimulatedKey> otherKeys;

    friend bool operator==(const SimulatedMachine&, const SimulatedMachine&) = default;
};

} // namespace tavrix
