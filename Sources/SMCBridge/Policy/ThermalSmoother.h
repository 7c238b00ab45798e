#pragma once

/// @file
/// Keeps the fans calm: temperature smoothing and per-fan step limits.

#include <optional>
#include <unordered_map>

namespace tavrix {

/// An exponential moving average of the followed temperature and, per fan,
/// a limit on how far the commanded RPM may move from one evaluation to the
/// next. Not synchronised: its owner uses it from one thread.
class ThermalSmoother {
public:
    /// `alpha` is clamped to 0.05 to 1 and the steps raised to at least 10
    /// RPM; a value that is not a number becomes that bound.
    ThermalSmoother(double alpha, double maxStepUpRPM, double maxStepDownRPM) noexcept;

    double alpha() const noexcept { return m_alpha; }
    double maxStepUpRPM() const noexcept { return m_maxStepUpRPM; }
    double maxStepDownRPM() const noexcept { return m_maxStepDownRPM; }
    /// The current average; empty until the first sample and after `reset()`.
    std::optional<double> emaTemperature() const noexcept { return m_emaTemperature; }
    /// The last RPM let through for each fan, by fan index.
    const std::unordered_map<int, double>& lastCommandedRPMByFan() const noexcept { return m_lastCommandedRPMByFan; }

    /// Folds `sampleCelsius` into the average and returns the new average;
    /// the first sample becomes the average unchanged.
    double smoothTemperature(double sampleCelsius) noexcept;

    /// `desiredRPM`, moved at most one step from the last value let through
    /// for this fan (or from `currentRPM`, its measured speed, when there is
    /// none yet). The result is recorded as the fan's last value.
    double slewLimitRPM(int fanIndex, double desiredRPM, double currentRPM);

    /// Forgets the average and every fan's last value.
    void reset() noexcept;

private:
    double m_alpha;
    double m_maxStepUpRPM;
    double m_maxStepDownRPM;
    std::optional<double> m_emaTemperature;
    std::unordered_map<int, double> m_lastCommandedRPMByFan;
};

} // namespace tavrix
