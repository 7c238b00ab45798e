#include "SMCBridge/AutoSwitchEngine.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

constexpr char lowerASCII(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a over the lower-cased bytes, so that ids equal ignoring case hash equal.
std::uint64_t caseInsensitiveHash(std::string_view text) noexcept
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(lowerASCII(c));
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The running application ids by case-insensitive hash: one allocation and a
// sort, then a binary search per background rule instead of comparing every
// rule with every running application.
class RunningApplications {
public:
    explicit RunningApplications(const std::unordered_set<std::string>& ids)
    {
        m_entries.reserve(ids.size());
        for (const auto& id : ids)
            m_entries.emplace_back(caseInsensitiveHash(id), id);
        std::sort(m_entries.begin(), m_entries.end(),
            [](const Entry& a, const Entry& b) { return a.first < b.first; });
    }

    bool contains(std::string_view id) const noexcept
    {
        const std::uint64_t hash = caseInsensitiveHash(id);
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(), hash,
            [](const Entry& entry, std::uint64_t value) { return entry.first < value; });
        for (; it != m_entries.end() && it->first == hash; ++it) {
            if (AutoSwitchEngine::identifiersEqualIgnoringCase(it->second, id))
                return true;
        }
        return false;
    }

private:
    using Entry = std::pair<std::uint64_t, std::string_view>;
    std::vector<Entry> m_entries;
};

AutoSwitchDecision ruleDecision(const AppRule& rule, std::string_view reasonPrefix)
{
    std::string reason(reasonPrefix);
    reason += rule.displayName;
    return {rule.targetProfile, std::move(reason), rule.displayName};
}

} // namespace

bool AutoSwitchEngine::identifiersEqualIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

AutoSwitchDecision AutoSwitchEngine::resolve(const AutoSwitchConfig& config, const SystemContextSnapshot& context,
    std::optional<ThermalProfile> manualPin)
{
    if (manualPin)
        return {*manualPin, "Pinned manually", std::nullopt};
    if (!config.isEnabled)
        return {ThermalProfile::auto_, "Auto-switching paused", std::nullopt};

    // The frontmost application first: its rule wins over any background
    // rule, even one earlier in the list.
    if (context.frontmostBundleID) {
        for (const auto& rule : config.appRules) {
            if (rule.isEnabled && identifiersEqualIgnoringCase(rule.bundleIdentifier, *context.frontmostBundleID))
                return ruleDecision(rule, "Active app: ");
        }
    }

    if (!context.runningBundleIDs.empty()) {
        std::optional<RunningApplications> running; // built only if some rule needs it
        for (const auto& rule : config.appRules) {
            if (!rule.isEnabled || !rule.matchWhenRunningInBackground)
                continue;
            if (!running)
                running.emplace(context.runningBundleIDs);
            if (running->contains(rule.bundleIdentifier))
                return ruleDecision(rule, "Running app: ");
        }
    }

    if (context.powerSource == PowerSourceState::acPower) {
        if (config.useClamshellRule && context.lidState == LidState::clamshellClosed)
            return {config.clamshellProfile, "AC + Clamshell", std::string("Clamshell")};
        return {config.acPowerProfile, "On AC power", std::string("AC Power")};
    }
    return {config.batteryProfile, "On battery", std::string("Battery")};
}

} // namespace tavrix
