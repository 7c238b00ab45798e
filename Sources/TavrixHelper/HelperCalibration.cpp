#include "TavrixHelper/HelperCalibration.h"

#include <pthread.h>

namespace tavrix {

std::string_view HelperCalibration::stateName(State state) noexcept
{
    switch (state) {
    case State::unavailable:
        return "unavailable";
    case State::uncalibrated:
        return "uncalibrated";
    case State::calibrated:
        return "calibrated";
    case State::running:
        return "running";
    case State::succeeded:
        return "succeeded";
    case State::failed:
        return "failed";
    }
    return "unavailable";
}

HelperCalibration::HelperCalibration(TargetFactory targets, std::string directory, FanCalibrationSettings settings)
    : m_targets(std::move(targets))
    , m_store(std::move(directory))
    , m_settings(settings)
{ }

HelperCalibration::~HelperCalibration()
{
    cancel();
    if (!m_worker.joinable())
        return;
    // The last owner may let go on the calibration's own thread, in its
    // `finished`: that thread ends right after, on its own.
    if (m_worker.get_id() == std::this_thread::get_id())
        m_worker.detach();
    else
        m_worker.join();
}

Result<void, std::string> HelperCalibration::start(std::function<void(bool succeeded)> finished)
{
    if (isRunning())
        return std::string("A fan calibration is already running.");
    // The last one has ended; its thread may still be telling `finished`,
    // which may cancel (a no-op by now) and so needs the lock.
    if (m_worker.joinable())
        m_worker.join();

    if (!m_targets)
        return std::string("No hwmon device with a controllable fan was found; there is nothing to calibrate.");
    // Finding the device reads its files: not under the lock that status
    // queries take.
    auto target = m_targets();
    if (!target)
        return target.error();
    std::unique_lock lock(m_lock);
    m_status = Status{State::running, 0, {}, {}};
    m_hasRun = true;
    m_cancelled = false;
    m_worker = std::thread([this, target = std::move(target).value(), finished = std::move(finished)]() mutable {
        (void)pthread_setname_np(pthread_self(), "tavrix-calib"); // a name only helps people reading ps
        run(std::move(target), std::move(finished));
    });
    return {};
}

void HelperCalibration::cancel()
{
    std::unique_lock lock(m_lock);
    if (m_status.state != State::running)
        return;
    m_cancelled = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_status.state != State::running; });
}

bool HelperCalibration::isRunning() const
{
    std::lock_guard lock(m_lock);
    return m_status.state == State::running;
}

HelperCalibration::Status HelperCalibration::status() const
{
    {
        std::lock_guard lock(m_lock);
        if (m_hasRun)
            return m_status;
    }
    Status idle;
    const auto target = m_targets ? m_targets() : Result<FanCalibrationTarget, std::string>(std::string());
    if (target) {
        const auto tables = m_store.load(target->identity);
        idle.state = tables && !tables->empty() ? State::calibrated : State::uncalibrated;
        if (!tables)
            idle.message = tables.error().message;
    }
    return idle;
}

bool HelperCalibration::wait(std::chrono::milliseconds time)
{
    std::unique_lock lock(m_lock);
    return !m_changed.wait_for(lock, time, [this] { return m_cancelled; });
}

void HelperCalibration::run(FanCalibrationTarget target, std::function<void(bool)> finished)
{
    FanCalibrationRunner::Options options;
    options.settings = m_settings;
    options.wait = [this](std::chrono::milliseconds time) { return wait(time); };
    options.progress = [this](const FanCalibrationProgress& progress) {
        std::lock_guard lock(m_lock);
        m_status.fraction = progress.fraction;
        m_status.line = progress.line();
    };
    options.thermometer = target.thermometer;

    const auto outcome = FanCalibrationRunner::run(*target.device, options);
    Status final{State::failed, 1, {}, {}};
    if (!outcome) {
        final.message = outcome.error();
    } else if (auto saved = m_store.save(target.identity, outcome->tables); !saved) {
        final.message = saved.error().message + " Every fan was handed back as it was found.";
    } else {
        final.state = State::succeeded;
        final.message = "Calibrated";
        for (std::size_t i = 0; i < outcome->tables.size(); ++i)
            final.message += (i == 0 ? " pwm" : ", pwm") + std::to_string(outcome->tables[i].pwm);
        final.message += ".";
        for (const auto& refusal : outcome->refused)
            final.message += " pwm" + std::to_string(refusal.pwm) + " stays read-only: " + refusal.reason + ".";
    }
    {
        std::lock_guard lock(m_lock);
        final.line = m_status.line;
        m_status = final;
    }
    m_changed.notify_all();
    if (finished)
        finished(final.state == State::succeeded);
}

} // namespace tavrix
