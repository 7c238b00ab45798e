#include "SMCBridge/Policy/AutoSwitchEngine.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

constexpr char lowerASCII(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

// The enabled background rules, indexed by the case-insensitive hash and the
// length of their ids. There are a few dozen rules at most but often
// hundreds of running applications, so the running ids are scanned once and
// most of them are passed over on their length alone.
class BackgroundRuleIndex {
public:
    explicit BackgroundRuleIndex(const std::vector<AppRule>& rules)
    {
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const AppRule& rule = rules[i];
            if (!rule.isEnabled || !rule.matchWhenRunningInBackground)
                continue;
            m_entries.push_back(Entry{caseInsensitiveHash(rule.bundleIdentifier), i});
            m_lengths.set(std::min(rule.bundleIdentifier.size(), longLength));
        }
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.ruleIndex < b.ruleIndex;
        });
    }

    /// The position in `rules` of the first rule that matches any of the
    /// running ids, if one does.
    std::optional<std::size_t> firstMatch(
        const std::vector<AppRule>& rules, const std::unordered_set<std::string>& running) const
    {
        if (m_entries.empty())
            return std::nullopt;
        std::optional<std::size_t> best;
        for (const std::string& id : running) {
            if (!m_lengths.test(std::min(id.size(), longLength)))
                continue;
            const std::uint64_t hash = caseInsensitiveHash(id);
            auto it = std::lower_bound(m_entries.begin(), m_entries.end(), hash,
                [](const Entry& entry, std::uint64_t value) { return entry.hash < value; });
            for (; it != m_entries.end() && it->hash == hash; ++it) {
                if (best && *best <= it->ruleIndex)
                    break;
                if (AutoSwitchEngine::identifiersEqualIgnoringCase(rules[it->ruleIndex].bundleIdentifier, id)) {
                    best = it->ruleIndex;
                    break;
                }
            }
        }
        return best;
    }

private:
    struct Entry {
        std::uint64_t hash;
        std::size_t ruleIndex;
    };
    // Lengths from here on share one bit.
    static constexpr std::size_t longLength = 255;

    std::vector<Entry> m_entries;
    std::bitset<longLength + 1> m_lengths;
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

AutoSwitchDecision AutoSwitchEngine::resolve(
    const AutoSwitchConfig& config, const SystemContextSnapshot& context, std::optional<ThermalProfile> manualPin)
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
        const BackgroundRuleIndex index(config.appRules);
        if (auto match = index.firstMatch(config.appRules, context.runningBundleIDs))
            return ruleDecision(config.appRules[*match], "Running app: ");
    }

    if (context.powerSource == PowerSourceState::acPower) {
        if (config.useClamshellRule && context.lidState == LidState::clamshellClosed)
            return {config.clamshellProfile, "AC + Clamshell", std::string("Clamshell")};
        return {config.acPowerProfile, "On AC power", std::string("AC Power")};
    }
    return {config.batteryProfile, "On battery", std::string("Battery")};
}

} // namespace tavrix
