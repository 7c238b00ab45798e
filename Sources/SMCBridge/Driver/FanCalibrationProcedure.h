#pragma once

/// @file
/// The measurement of one fan, as a step machine free of I/O: it says which
/// duty to write and how long to let the fan settle, and is fed the speeds
/// read afterwards.

#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Driver/FanCalibration.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

/// How a calibration steps and waits. The defaults keep a whole calibration
/// within about two minutes, however the fans behave.
struct FanCalibrationSettings {
    /// At full duty first, from wherever the fan was.
    std::chrono::milliseconds spinUpSettle{5000};
    /// After every further step.
    std::chrono::milliseconds stepSettle{2000};
    /// Readings per step, this far apart; their median counts, so that one
    /// glitch of the tachometer does not.
    int samplesPerStep = 3;
    std::chrono::milliseconds sampleInterval{250};
    /// Duty steps on the way down (looking for the stop) and back up
    /// (looking for the start).
    int downStep = 16;
    int upStep = 8;
};

/// One fan's calibration:
/// 1. full duty (255), settle: the speed there is `maxRPM`; a fan that reads
///    0 RPM there has no tachometer and cannot be calibrated;
/// 2. down in `downStep`s until the fan stands still (`stopDuty`), or to 0
///    for a fan that never stops;
/// 3. from the stop back up in `upStep`s until it turns again
///    (`startDuty`), then once more at that duty for a steady `minRPM`.
class FanCalibrationProcedure {
public:
    enum class Phase {
        fullDuty,
        down,
        up,
        confirmStart,
        finished,
        failed,
    };

    struct Step {
        int duty = 0;
        std::chrono::milliseconds settle{};
        friend bool operator==(const Step&, const Step&) = default;
    };

    explicit FanCalibrationProcedure(int pwm, FanCalibrationSettings settings = {});

    /// The duty to write now and how long to wait before reading; nothing
    /// once finished or failed.
    std::optional<Step> nextStep() const;
    /// The speeds read after the current step's settle (`samplesPerStep` of
    /// them); moves to the next step. Ignored once finished or failed.
    void record(const std::vector<int>& rpmSamples);

    Phase phase() const noexcept { return m_phase; }
    bool isDone() const noexcept { return m_phase == Phase::finished || m_phase == Phase::failed; }
    int pwm() const noexcept { return m_table.pwm; }
    const FanCalibrationSettings& settings() const noexcept { return m_settings; }

    /// The measured table once finished; why the fan cannot be calibrated
    /// once failed; "not finished" before.
    Result<FanCalibration, std::string> result() const;

    /// The speed the last step's readings gave.
    int lastRPM() const noexcept { return m_lastRPM; }
    /// How far along this fan is, 0–1: the steps taken over those taken
    /// plus the most that can remain.
    double fraction() const;

    /// The longest a calibration with `settings` can take.
    static std::chrono::milliseconds longestDuration(const FanCalibrationSettings& settings);

private:
    int stepsRemainingAtMost() const;
    void moveUpFrom(int duty);
    void finishWithoutStop();
    void fail(std::string why);

    FanCalibrationSettings m_settings;
    FanCalibration m_table;
    Phase m_phase = Phase::fullDuty;
    int m_duty = 255;
    int m_lastRPM = 0;
    int m_stepsTaken = 0;
    std::string m_failure;
};

} // namespace tavrix
