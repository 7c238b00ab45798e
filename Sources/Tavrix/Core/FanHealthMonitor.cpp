#include "Tavrix/Core/FanHealthMonitor.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

bool FanHealthMonitor::isPlausible(std::optional<double> celsius) noexcept
{
    return celsius && std::isfinite(*celsius) && *celsius >= lowestPlausibleCelsius
        && *celsius <= highestPlausibleCelsius;
}

bool FanHealthMonitor::looksStalled(const FanInfo& fan) noexcept
{
    if (!fan.isManualMode || !fan.targetRPM || !std::isfinite(*fan.targetRPM))
        return false;
    const double target = *fan.targetRPM;
    // A fan told to stand still, or to run below its own minimum, is not
    // expected to follow.
    if (target <= 0 || target < fan.minRPM)
        return false;
    return !std::isfinite(fan.currentRPM) || fan.currentRPM <= 0 || fan.currentRPM < target * stallFraction;
}

int& FanHealthMonitor::stallCount(int fanIndex)
{
    auto found = std::find_if(m_stallCounts.begin(), m_stallCounts.end(),
        [fanIndex](const FanCount& count) { return count.index == fanIndex; });
    if (found != m_stallCounts.end())
        return found->polls;
    m_stallCounts.push_back({fanIndex, 0});
    return m_stallCounts.back().polls;
}

FanHealthMonitor::Verdict FanHealthMonitor::observe(const Poll& poll)
{
    Verdict verdict;

    if (!poll.followsSensor)
        m_badSensorPolls = 0;
    else if (isPlausible(poll.sensorCelsius))
        m_badSensorPolls = 0;
    else
        m_badSensorPolls = std::min(m_badSensorPolls + 1, consecutivePolls);
    verdict.sensorUnavailable = isSensorUnavailable();

    if (m_stalledFan)
        return verdict;
    if (!poll.isHoldingFans || !poll.fans) {
        for (FanCount& count : m_stallCounts)
            count.polls = 0;
        return verdict;
    }
    for (FanCount& count : m_stallCounts) {
        const bool present = std::any_of(
            poll.fans->begin(), poll.fans->end(), [&](const FanInfo& fan) { return fan.index == count.index; });
        if (!present)
            count.polls = 0;
    }
    for (const FanInfo& fan : *poll.fans) {
        int& polls = stallCount(fan.index);
        polls = looksStalled(fan) ? polls + 1 : 0;
        if (polls >= consecutivePolls && !m_stalledFan) {
            m_stalledFan = fan.index;
            verdict.newlyStalledFan = fan.index;
        }
    }
    return verdict;
}

void FanHealthMonitor::clearStall() noexcept
{
    m_stalledFan.reset();
    for (FanCount& count : m_stallCounts)
        count.polls = 0;
}

} // namespace tavrix
