#pragma once

// The daemon's calibration: one at a time, on a thread of its own, with its
// progress kept for the application to ask about.

#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Driver/FanCalibrationRunner.h"
#include "SMCBridge/Driver/FanCalibrationStore.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tavrix {

/// Runs `FanCalibrationRunner` over the device the factory gives and saves
/// the tables in the store's folder. `cancel` stops it between two readings
/// and returns once its fans are handed back, so that a sleep or a watchdog
/// restore that cancels it leaves no fan held.
class HelperCalibration {
public:
    using TargetFactory = std::function<Result<FanCalibrationTarget, std::string>()>;

    enum class State {
        /// None has run since the helper started; the device's tables
        /// decide which of the three it is.
        unavailable, ///< no hwmon device with a controllable fan
        uncalibrated,
        calibrated,
        running,
        succeeded,
        failed,
    };
    /// "unavailable", "uncalibrated", "calibrated", "running", "succeeded",
    /// "failed": the names on the bus.
    static std::string_view stateName(State state) noexcept;

    struct Status {
        State state = State::unavailable;
        /// 0–1 while running, 1 once ended.
        double fraction = 0;
        /// The last step's line ("pwm2: duty 239: 2212 RPM").
        std::string line;
        /// Once ended: what was calibrated and saved, or why it failed.
        std::string message;
    };

    HelperCalibration(TargetFactory targets, std::string directory, FanCalibrationSettings settings = {});
    /// Cancels a running calibration and waits for it.
    ~HelperCalibration();

    HelperCalibration(const HelperCalibration&) = delete;
    HelperCalibration& operator=(const HelperCalibration&) = delete;

    /// Starts a calibration; fails when one runs or there is no device.
    /// Called from one thread at a time.
    /// `finished(succeeded)` is called on the calibration's thread once its
    /// fans are handed back and its status is final.
    Result<void, std::string> start(std::function<void(bool succeeded)> finished);
    /// Stops a running calibration and returns once its fans are handed
    /// back; nothing when none runs. Any thread.
    void cancel();

    bool isRunning() const;
    /// Before the first calibration, whether the device and its tables are
    /// there (looked for on every call: a device may come or go).
    Status status() const;

private:
    void run(FanCalibrationTarget target, std::function<void(bool)> finished);
    /// Waits `time` unless cancelled; false when cancelled.
    bool wait(std::chrono::milliseconds time);

    const TargetFactory m_targets;
    const FanCalibrationStore m_store;
    const FanCalibrationSettings m_settings;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    Status m_status;
    bool m_cancelled = false;
    bool m_hasRun = false;
    std::thread m_worker;
};

} // namespace tavrix
