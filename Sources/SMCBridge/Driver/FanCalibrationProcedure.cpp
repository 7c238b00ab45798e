/*
 * Measures a fan's duty-to-speed table as a state machine that does no input or output itself. The
 * caller takes a step, applies its duty, waits for it to settle and hands the speeds read to
 * record(), which picks the next duty. The walk starts at full duty, goes down until the fan
 * stands still, then up until it turns in two readings running at one duty. A fan still turning at
 * duty 0 skips the way up.
 */
#include "SMCBridge/Driver/FanCalibrationProcedure.h"

#include <algorithm>

namespace tavrix {

namespace {

constexpr int fullDuty = 255;

int ceilDivide(int a, int b) { return (a + b - 1) / b; }

// The steps of the way down from `duty`, itself included, to 0 at most.
int downSteps(int duty, int step) { return duty <= 0 ? 1 : ceilDivide(duty, step) + 1; }

// The steps of the way up after a stop at `duty`, to 255 at most, and the
// one that confirms the start.
int upSteps(int stopDuty, int step) { return ceilDivide(fullDuty - stopDuty, step) + 1; }

} // namespace

FanCalibrationProcedure::FanCalibrationProcedure(int pwm, FanCalibrationSettings settings)
    : m_settings(settings)
{
    // A step of 0 would leave the duty where it is and divide by zero in the step counts.
    m_settings.downStep = std::clamp(m_settings.downStep, 1, fullDuty);
    m_settings.upStep = std::clamp(m_settings.upStep, 1, fullDuty);
    m_settings.samplesPerStep = std::max(m_settings.samplesPerStep, 1);
    m_table.pwm = pwm;
}

std::optional<FanCalibrationProcedure::Step> FanCalibrationProcedure::nextStep() const
{
    if (isDone())
        return std::nullopt;
    // The same step comes back until record() moves the state on.
    return Step{m_duty, m_phase == Phase::fullDuty ? m_settings.spinUpSettle : m_settings.stepSettle};
}

void FanCalibrationProcedure::record(const std::vector<int>& rpmSamples)
{
    if (isDone())
        return;
    if (rpmSamples.empty())
        return fail("no speed could be read");
    auto sorted = rpmSamples;
    std::sort(sorted.begin(), sorted.end());
    // The median drops a stray reading: 0, 900, 910 gives 900. An even count takes the upper of
    // the middle two, and a negative speed counts as standing still.
    const int rpm = std::max(sorted[sorted.size() / 2], 0);
    m_lastRPM = rpm;
    ++m_stepsTaken;

    // Keeps the points ascending with one per duty, so a start duty already measured on the way
    // down takes its newer speed.
    const auto measure = [&](int duty, int value) {
        auto& points = m_table.points;
        const auto at = std::lower_bound(
            points.begin(), points.end(), duty, [](const FanCalibrationPoint& p, int d) { return p.duty < d; });
        if (at != points.end() && at->duty == duty)
            at->rpm = value;
        else
            points.insert(at, {duty, value});
    };

    switch (m_phase) {
    case Phase::fullDuty:
        if (rpm == 0)
            return fail("it reads 0 RPM at full duty: it has no tachometer or is not connected");
        m_table.maxRPM = rpm;
        measure(fullDuty, rpm);
        m_duty = std::max(fullDuty - m_settings.downStep, 0);
        m_phase = Phase::down;
        return;
    case Phase::down:
        measure(m_duty, rpm);
        if (rpm == 0) {
            m_table.stopDuty = m_duty;
            return moveUpFrom(m_duty);
        }
        if (m_duty == 0)
            return finishWithoutStop();
        m_duty = std::max(m_duty - m_settings.downStep, 0);
        return;
    case Phase::up:
    case Phase::confirmStart:
        if (rpm > 0 && m_phase == Phase::up) {
            // Just started: once more at this duty, for the speed it keeps.
            m_phase = Phase::confirmStart;
            return;
        }
        if (rpm > 0) {
            m_table.startDuty = m_duty;
            // Capped because a noisy reading above maxRPM would make the table fail its own
            // validation.
            m_table.minRPM = std::min(rpm, m_table.maxRPM);
            measure(m_duty, m_table.minRPM);
            m_phase = Phase::finished;
            return;
        }
        if (m_duty >= fullDuty)
            return fail("it stopped and did not start again at full duty");
        // A fan that stalls while its start is being confirmed goes on climbing from the same
        // duty.
        return moveUpFrom(m_duty);
    case Phase::finished:
    case Phase::failed:
        return;
    }
}

void FanCalibrationProcedure::moveUpFrom(int duty)
{
    // The last step is cut short to land on 255: from 240 with a step of 100 the next duty is 255,
    // not 340.
    m_duty = std::min(duty + m_settings.upStep, fullDuty);
    m_phase = Phase::up;
}

void FanCalibrationProcedure::finishWithoutStop()
{
    // A fan that turns at duty 0 as fast as at 255 is not driven by this
    // duty at all (another mode holds it, or the chip ignores the writes).
    const int slowest = m_table.points.front().rpm;
    // Nine tenths of full speed already counts as no control: with 2000 RPM at full duty, 1800 at
    // duty 0 fails and 1799 passes.
    if (static_cast<long>(slowest) * 10 >= static_cast<long>(m_table.maxRPM) * 9)
        return fail("it turns as fast at duty 0 as at full duty: the duty written does not reach it");
    m_table.stopDuty = 0;
    m_table.startDuty = 0;
    m_table.minRPM = slowest;
    m_phase = Phase::finished;
}

void FanCalibrationProcedure::fail(std::string why)
{
    m_failure = std::move(why);
    m_phase = Phase::failed;
}

Result<FanCalibration, std::string> FanCalibrationProcedure::result() const
{
    switch (m_phase) {
    case Phase::finished:
        return m_table;
    case Phase::failed:
        return m_failure;
    default:
        return std::string("the calibration has not finished");
    }
}

int FanCalibrationProcedure::stepsRemainingAtMost() const
{
    const int worstUp = upSteps(0, m_settings.upStep);
    switch (m_phase) {
    case Phase::fullDuty:
        // With steps of 10 down and 5 up this is 1 + 26 + 52 = 79, taking the fan to stop only at
        // duty 0, the longest way up.
        return 1 + downSteps(fullDuty - m_settings.downStep, m_settings.downStep) + worstUp;
    case Phase::down:
        return downSteps(m_duty, m_settings.downStep) + worstUp;
    case Phase::up:
        // The current duty is still to be measured, so the count starts one step back: at 45 with
        // a step of 5 it is upSteps(40, 5) = 44.
        return upSteps(m_duty - m_settings.upStep, m_settings.upStep);
    case Phase::confirmStart:
        return 1;
    case Phase::finished:
    case Phase::failed:
        break;
    }
    return 0;
}

double FanCalibrationProcedure::fraction() const
{
    if (isDone())
        return 1.0;
    // Jumps ahead when the fan stops early, as the rest of the way down leaves the count.
    return static_cast<double>(m_stepsTaken) / (m_stepsTaken + stepsRemainingAtMost());
}

std::chrono::milliseconds FanCalibrationProcedure::longestDuration(const FanCalibrationSettings& settings)
{
    // Built only so that the constructor's limits apply to the settings before they are used here.
    const FanCalibrationProcedure fresh(0, settings);
    const auto& s = fresh.m_settings;
    // The interval lies between samples, so five samples wait four times.
    const auto sampling = s.sampleInterval * (s.samplesPerStep - 1);
    return s.spinUpSettle + sampling + (fresh.stepsRemainingAtMost() - 1) * (s.stepSettle + sampling);
}

} // namespace tavrix
