#pragma once

/// @file
/// The temperatures a calibration watches while it slows the fans down, and
/// the rule, free of I/O, that refuses or stops it when the machine is hot.

#include "SMCBridge/Common/Result.h"

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

/// What a watched sensor measures, which decides its limit when the kernel
/// gives none.
enum class FanCalibrationSensorKind {
    cpuPackage, ///< the CPU's own sensor (coretemp "Package id 0", k10temp "Tctl")
    board,      ///< a sensor of the board's Super-I/O chip ("SYSTIN", "CPUTIN", "PECI Agent 0")
    gpu,        ///< a graphics card's ("edge"), when its own fan is calibrated
};

/// One temperature a calibration watches.
struct FanCalibrationSensor {
    /// For people: the chip's `name` and the input's label
    /// ("k10temp “Tctl”").
    std::string name;
    FanCalibrationSensorKind kind = FanCalibrationSensorKind::board;
    /// The kernel's `tempN_max` and `tempN_crit`, in °C, where it gives them.
    std::optional<double> maxCelsius;
    std::optional<double> critCelsius;
};

/// One reading of a sensor in °C, or why it could not be read.
using FanCalibrationTemperature = Result<double, std::string>;

/// Where a calibration's temperatures come from: the sensors it found, and
/// one reading of each, in the same order. Any thread may call.
class FanCalibrationThermometer {
public:
    virtual ~FanCalibrationThermometer() = default;

    virtual std::vector<FanCalibrationSensor> sensors() = 0;
    /// One reading per sensor of `sensors()`, in its order.
    virtual std::vector<FanCalibrationTemperature> read() = 0;

protected:
    FanCalibrationThermometer() = default;
    FanCalibrationThermometer(const FanCalibrationThermometer&) = delete;
    FanCalibrationThermometer& operator=(const FanCalibrationThermometer&) = delete;
};

/// The thermal rule of a calibration. A calibration holds the fans slow or
/// stopped for up to about two minutes, and a desktop board has no firmware
/// failsafe that would take them back when the machine heats up, so:
///
/// - before the fans are taken, every sensor is read; one that cannot be
///   read, or reads below −40 °C (an unconnected input), is left out, and
///   with no sensor left the calibration is refused: nothing would notice
///   the machine overheating. One within `startHeadroom` of its limit
///   refuses it too: the run would be stopped half-way anyway;
/// - after every step, every watched sensor is read again; one at or over
///   its limit, or one that can no longer be read, stops the calibration.
class FanCalibrationThermalGuard {
public:
    /// The limits where the kernel gives none: the highest temperature a
    /// calibration lets a sensor reach with its fans slowed. Both lie well
    /// below where parts come to harm (CPUs throttle at 95–105 °C) and
    /// above what an idle machine shows, so that a calibration of an idle
    /// machine finishes and one of a busy machine stops long before harm.
    /// A CPU package idles at 30–55 °C; board sensors at 25–45 °C and run
    /// cooler than the parts they sit by, so their ceiling is lower; a
    /// GPU's edge idles at 30–50 °C and is rated to about 100 °C.
    static constexpr double cpuPackageCeiling = 85.0;
    static constexpr double boardCeiling = 70.0;
    static constexpr double gpuCeiling = 85.0;
    /// Taken off the kernel's limits: `tempN_max` is where the driver
    /// wants full cooling, `tempN_crit` where the part protects itself;
    /// the fans must be back before either.
    static constexpr double maxMargin = 5.0;
    static constexpr double critMargin = 10.0;
    /// A calibration starts only this far below every limit.
    static constexpr double startHeadroom = 10.0;
    /// Kernel limits outside this range are not real thresholds (a
    /// board's firmware may leave 0 or 127 °C in an unused register) and
    /// are ignored.
    static constexpr double lowestKernelLimit = 40.0;
    static constexpr double highestKernelLimit = 125.0;
    /// Readings below this are an unconnected input, not a temperature.
    static constexpr double lowestReading = -40.0;

    /// The sensor's limit: the lower of `tempN_max` less `maxMargin` and
    /// `tempN_crit` less `critMargin`, where the kernel gives them in the
    /// range above, else the ceiling of its kind.
    static double limitFor(const FanCalibrationSensor& sensor);

    /// The guard over `sensors`, given one reading of each (in order) made
    /// before the fans are taken; why the calibration must not start, else.
    static Result<FanCalibrationThermalGuard, std::string> start(
        const std::vector<FanCalibrationSensor>& sensors, const std::vector<FanCalibrationTemperature>& readings);

    /// A reading of all the sensors given to `start` (in that order):
    /// why the calibration must stop now, or nothing.
    std::optional<std::string> check(const std::vector<FanCalibrationTemperature>& readings) const;

    /// "k10temp “Tctl” (limit 65 °C), nct6798 “SYSTIN” (limit 70 °C)".
    std::string watchedText() const;
    /// The sensors left out at the start, with why ("it8603 “temp2” reads
    /// −128 °C"); empty when none was.
    const std::vector<std::string>& leftOut() const noexcept { return m_leftOut; }

    /// "48 °C", "48.3 °C".
    static std::string celsiusText(double celsius);

private:
    struct Watched {
        std::size_t index = 0; ///< in the sensors given to `start`
        std::string name;
        double limit = 0;
    };

    std::vector<Watched> m_watched;
    std::vector<std::string> m_leftOut;
};

} // namespace tavrix
