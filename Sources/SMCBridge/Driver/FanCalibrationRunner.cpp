/*
 * Steps all fans of one device side by side, each through its own procedure: a pass writes one
 * duty per unfinished fan, waits once for all, gathers the speed samples, then feeds each fan its
 * own. The thermal guard is created before any fan is taken and checked before each round of speed
 * readings. `HeldFan::held` tracks which fans still have to go back, so every exit after the first
 * take can return just those and say in its message how that went.
 */
#include "SMCBridge/Driver/FanCalibrationRunner.h"

#include <algorithm>
#include <cstring>

namespace tavrix {

namespace {

using Phase = FanCalibrationProcedure::Phase;

// Puts the number in place of the first 'N': "fanN_input" with 2 gives "fan2_input". The pattern
// must contain an 'N'; without one, `find` returns npos and `replace` throws.
std::string fileName(const char* pattern, int pwm)
{
    std::string name = pattern;
    name.replace(name.find('N'), 1, std::to_string(pwm));
    return name;
}

std::string failureText(const char* what, const char* pattern, int pwm, SysfsFileError error)
{
    return std::string(what) + " " + fileName(pattern, pwm) + " failed: " + std::strerror(error.code);
}

// One fan while the calibration holds it.
struct HeldFan {
    int pwm = 0;
    FanCalibrationProcedure procedure;
    // True from the moment the entry is made, which is before the fan is taken, until the first
    // attempt to hand it back.
    bool held = true;
};

// Gives nothing both when the fan went back and when it was no longer held, so calling it again is
// harmless; a text means that this attempt failed.
std::optional<std::string> handBack(FanCalibrationDevice& device, HeldFan& fan)
{
    if (!fan.held)
        return std::nullopt;
    // Cleared before the attempt, so a fan whose return failed is not tried again by
    // `handBackAll`. The caller has to pass that failure on as `unreturned`, or the closing
    // sentence would claim that every fan went back.
    fan.held = false;
    if (auto returned = device.handBack(fan.pwm); !returned)
        return failureText("handing back", "pwmN", fan.pwm, returned.error());
    return std::nullopt;
}

// Every fan still held; `unreturned` names those that already failed to go
// back.
std::string handBackAll(FanCalibrationDevice& device, std::vector<HeldFan>& fans, std::string unreturned = {})
{
    for (auto& fan : fans) {
        if (const auto failure = handBack(device, fan))
            unreturned += " " + *failure + ".";
    }
    return unreturned.empty() ? " Every fan was handed back as it was found."
                              : " Not every fan could be handed back:" + unreturned;
}

// The fan furthest behind decides: fans at 1.0 and 0.4 give 0.4. Fans that are done stay in the
// list.
double overallFraction(const std::vector<HeldFan>& fans)
{
    double slowest = 1.0;
    for (const auto& fan : fans)
        slowest = std::min(slowest, fan.procedure.fraction());
    return slowest;
}

} // namespace

std::string FanCalibrationProgress::line() const
{
    const std::string fan = "pwm" + std::to_string(pwm) + ": ";
    switch (phase) {
    case Phase::finished:
        // Both duties at 0 mark a fan that kept turning down to duty 0, so there is no stop or
        // start to name.
        if (table.stopDuty == 0 && table.startDuty == 0)
            return fan + "calibrated: never stops; " + std::to_string(table.minRPM) + "–" + std::to_string(table.maxRPM)
                + " RPM.";
        return fan + "calibrated: stops at duty " + std::to_string(table.stopDuty) + ", starts at "
            + std::to_string(table.startDuty) + "; " + std::to_string(table.minRPM) + "–" + std::to_string(table.maxRPM)
            + " RPM.";
    case Phase::failed:
        return fan + "not calibrated: " + failure + ".";
    case Phase::up:
    case Phase::confirmStart:
        if (rpm > 0)
            return fan + "duty " + std::to_string(duty) + ": started, " + std::to_string(rpm) + " RPM";
        return fan + "duty " + std::to_string(duty) + ": stopped";
    case Phase::fullDuty:
    case Phase::down:
        break;
    }
    return fan + "duty " + std::to_string(duty) + ": " + std::to_string(rpm) + " RPM";
}

Result<FanCalibrationOutcome, std::string> FanCalibrationRunner::run(
    FanCalibrationDevice& device, const Options& options)
{
    const auto pwms = device.controllableFans();
    if (pwms.empty())
        return std::string("The device has no fan with pwmN and pwmN_enable; there is nothing to calibrate.");

    if (!options.thermometer)
        return std::string("No temperature can be watched during the calibration, so it was not started: with the "
                           "fans slowed, the machine could overheat unnoticed.");
    // A refusal here can return directly, since no fan has been taken yet and there is nothing to
    // hand back.
    auto guard = FanCalibrationThermalGuard::start(options.thermometer->sensors(), options.thermometer->read());
    if (!guard)
        return std::move(guard).error();
    if (options.watching) {
        std::string text = "Watching " + guard->watchedText()
            + "; the fans go back as soon as one reaches its limit or cannot be read.";
        for (const auto& leftOut : guard->leftOut())
            text += " Not watched: " + leftOut + ".";
        options.watching(text);
    }

    std::vector<HeldFan> fans;
    fans.reserve(pwms.size());
    for (const int pwm : pwms) {
        // A take that failed half-way (found, but not set manual) is handed
        // back too: that writes what was found.
        fans.push_back({pwm, FanCalibrationProcedure(pwm, options.settings)});
        if (auto taken = device.take(pwm); !taken)
            return failureText("Taking", "pwmN", pwm, taken.error()) + "." + handBackAll(device, fans);
    }

    const auto& settings = options.settings;
    const auto interrupted = [&] { return "The calibration was stopped." + handBackAll(device, fans); };
    FanCalibrationOutcome outcome;
    for (;;) {
        // Pointers into `fans` stay valid because the vector no longer grows once the taking loop
        // is over.
        std::vector<HeldFan*> measuring;
        std::chrono::milliseconds settle{};
        for (auto& fan : fans) {
            if (const auto step = fan.procedure.nextStep()) {
                if (auto written = device.writeDuty(fan.pwm, step->duty); !written)
                    return failureText("Writing", "pwmN", fan.pwm, written.error()) + "." + handBackAll(device, fans);
                measuring.push_back(&fan);
                // One wait serves all fans, so it has to be the longest asked for: with 5000 ms
                // for one fan and 2000 ms for another, both wait 5000 ms.
                settle = std::max(settle, step->settle);
            }
        }
        if (measuring.empty())
            break;
        if (!options.wait(settle))
            return interrupted();

        std::vector<std::vector<int>> samples(measuring.size());
        // At least one reading is taken, even with `samplesPerStep` at 0 or below. The interval
        // lies only between readings: three samples 250 ms apart add 500 ms to the settle.
        for (int n = 0; n < std::max(settings.samplesPerStep, 1); ++n) {
            if (n > 0 && !options.wait(settings.sampleInterval))
                return interrupted();
            if (const auto tooHot = guard->check(options.thermometer->read()))
                return "The calibration stopped: " + *tooHot + handBackAll(device, fans);
            for (std::size_t i = 0; i < measuring.size(); ++i) {
                const auto rpm = device.readRPM(measuring[i]->pwm);
                if (!rpm)
                    return failureText("Reading", "fanN_input", measuring[i]->pwm, rpm.error()) + "."
                        + handBackAll(device, fans);
                samples[i].push_back(*rpm);
            }
        }

        for (std::size_t i = 0; i < measuring.size(); ++i) {
            auto& fan = *measuring[i];
            // Read before `record`, which moves the procedure on; afterwards `nextStep` would give
            // the following duty, or nothing for a fan that is done. It has a value here because
            // only fans with a step are in `measuring`.
            const int duty = fan.procedure.nextStep()->duty;
            fan.procedure.record(samples[i]);
            FanCalibrationProgress progress;
            progress.pwm = fan.pwm;
            progress.duty = duty;
            progress.rpm = fan.procedure.lastRPM();
            progress.phase = fan.procedure.phase();
            progress.fraction = overallFraction(fans);
            if (fan.procedure.isDone()) {
                // A fan that is done goes back at once while the others carry on. If that fails
                // the whole run ends: this fan no longer counts as held, so its failure is passed
                // in and `handBackAll` returns the rest.
                if (const auto failure = handBack(device, fan))
                    return "The calibration stopped." + handBackAll(device, fans, " " + *failure + ".");
                if (auto table = fan.procedure.result()) {
                    progress.table = *table;
                    outcome.tables.push_back(std::move(table).value());
                } else {
                    progress.failure = table.error();
                    outcome.refused.push_back({fan.pwm, table.error()});
                }
            }
            // Called after the hand-back, so a report of `finished` or `failed` means that the fan
            // has already been returned.
            if (options.progress)
                options.progress(progress);
        }
    }

    // Refused fans fail the run only when no table was measured at all; otherwise they travel in
    // the outcome next to the tables.
    if (outcome.tables.empty()) {
        std::string reasons;
        for (const auto& refusal : outcome.refused)
            reasons += " pwm" + std::to_string(refusal.pwm) + ": " + refusal.reason + ".";
        return "No fan could be calibrated." + reasons + " Every fan was handed back as it was found.";
    }
    // Tables were appended in the order the fans finished, which depends on how each one behaved;
    // sorting makes the result independent of that.
    std::sort(outcome.tables.begin(), outcome.tables.end(),
        [](const FanCalibration& a, const FanCalibration& b) { return a.pwm < b.pwm; });
    return outcome;
}

} // namespace tavrix
