#include "SMCBridge/Policy/AutoSwitchEngine.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace tavrix {
namespace {

AppRule rule(std::string bundle, std::string name, ThermalProfile target, bool enabled = true, bool background = false)
{
    return AppRule(UUID::random(), std::move(bundle), std::move(name), target, enabled, background);
}

AutoSwitchConfig config(std::vector<AppRule> rules, bool enabled = true, bool clamshellRule = true)
{
    // Every outcome a different preset, so that a wrong step shows.
    return AutoSwitchConfig(enabled, ThermalProfile::dockedQuiet, ThermalProfile::lapCool, ThermalProfile::custom,
        clamshellRule, std::move(rules));
}

SystemContextSnapshot context(PowerSourceState power, LidState lid, std::optional<std::string> frontmost = {},
    std::unordered_set<std::string> running = {})
{
    return SystemContextSnapshot{power, lid, std::move(frontmost), std::move(running)};
}

AutoSwitchDecision decision(ThermalProfile profile, std::string reason, std::optional<std::string> rule = {})
{
    return AutoSwitchDecision{profile, std::move(reason), std::move(rule)};
}

constexpr auto ac = PowerSourceState::acPower;
constexpr auto battery = PowerSourceState::battery;
constexpr auto open = LidState::open;
constexpr auto closed = LidState::clamshellClosed;

TEST(AutoSwitchEngineTest, ResolveStepsAndPrecedence)
{
    const auto xcode = rule("com.apple.dt.Xcode", "Xcode", ThermalProfile::buildAI);
    const auto ollama = rule("com.electron.ollama", "Ollama", ThermalProfile::dockedQuiet, true, true);
    const auto builtIn = AppRule::defaultRules();
    auto builtInWithPerformanceOnAC = config(builtIn);
    builtInWithPerformanceOnAC.acPowerProfile = ThermalProfile::buildAI;

    struct Case {
        const char* name;
        AutoSwitchConfig config;
        SystemContextSnapshot context;
        std::optional<ThermalProfile> pin;
        AutoSwitchDecision expected;
    };
    const Case cases[] = {
        {"a pin wins", config({xcode}), context(ac, open, "com.apple.dt.Xcode"), ThermalProfile::custom,
            decision(ThermalProfile::custom, "Pinned manually")},
        {"a pin wins while switching is paused", config({}, false), context(ac, open), ThermalProfile::dockedQuiet,
            decision(ThermalProfile::dockedQuiet, "Pinned manually")},
        {"a pin of auto", config({xcode}), context(ac, open, "com.apple.dt.Xcode"), ThermalProfile::auto_,
            decision(ThermalProfile::auto_, "Pinned manually")},
        {"paused whatever the context", config({xcode, ollama}, false),
            context(ac, closed, "com.apple.dt.Xcode", {"com.electron.ollama"}), std::nullopt,
            decision(ThermalProfile::auto_, "Auto-switching paused")},
        {"frontmost rule", config({xcode}), context(battery, open, "com.apple.dt.Xcode"), std::nullopt,
            decision(ThermalProfile::buildAI, "Active app: Xcode", "Xcode")},
        {"frontmost in capitals", config({xcode}), context(battery, open, "COM.APPLE.DT.XCODE"), std::nullopt,
            decision(ThermalProfile::buildAI, "Active app: Xcode", "Xcode")},
        {"a background rule matches when frontmost too", config({ollama}), context(ac, open, "com.electron.ollama"),
            std::nullopt, decision(ThermalProfile::dockedQuiet, "Active app: Ollama", "Ollama")},
        {"built-in Ollama in the background", builtInWithPerformanceOnAC,
            context(ac, open, "org.gnome.Terminal", {"ollama", "org.gnome.Terminal"}), std::nullopt,
            decision(ThermalProfile::auto_, "Running app: Ollama", "Ollama")},
        {"built-in Xcode only in the background", builtInWithPerformanceOnAC,
            context(ac, open, std::nullopt, {"com.apple.dt.Xcode"}), std::nullopt,
            decision(ThermalProfile::buildAI, "On AC power", "AC Power")},
        {"running id in another case", config({ollama}), context(battery, open, std::nullopt, {"COM.Electron.Ollama"}),
            std::nullopt, decision(ThermalProfile::dockedQuiet, "Running app: Ollama", "Ollama")},
        {"earlier of two frontmost rules wins",
            config({rule("app.a", "First", ThermalProfile::lapCool), rule("APP.A", "Second", ThermalProfile::buildAI)}),
            context(ac, open, "app.a"), std::nullopt, decision(ThermalProfile::lapCool, "Active app: First", "First")},
        {"a disabled rule is skipped",
            config(
                {rule("app.a", "Off", ThermalProfile::lapCool, false), rule("app.a", "On", ThermalProfile::buildAI)}),
            context(ac, open, "app.a"), std::nullopt, decision(ThermalProfile::buildAI, "Active app: On", "On")},
        {"frontmost beats an earlier background rule",
            config({ollama, rule("app.editor", "Editor", ThermalProfile::custom)}),
            context(ac, open, "app.editor", {"com.electron.ollama", "app.editor"}), std::nullopt,
            decision(ThermalProfile::custom, "Active app: Editor", "Editor")},
        {"first background rule in list order",
            config({rule("app.b", "B", ThermalProfile::custom, true, true),
                rule("app.a", "A", ThermalProfile::buildAI, true, true)}),
            context(ac, open, std::nullopt, {"app.a", "app.b"}), std::nullopt,
            decision(ThermalProfile::custom, "Running app: B", "B")},
        {"a disabled background rule is skipped", config({rule("app.b", "B", ThermalProfile::custom, false, true)}),
            context(ac, open, std::nullopt, {"app.b"}), std::nullopt,
            decision(ThermalProfile::lapCool, "On AC power", "AC Power")},
        {"no match falls to power", config({xcode, ollama}), context(battery, open, "org.other", {"org.other"}),
            std::nullopt, decision(ThermalProfile::dockedQuiet, "On battery", "Battery")},
        {"a prefix is no match", config({xcode}), context(battery, open, "com.apple.dt.Xcode.helper"), std::nullopt,
            decision(ThermalProfile::dockedQuiet, "On battery", "Battery")},
        {"AC with the lid closed", config({}), context(ac, closed), std::nullopt,
            decision(ThermalProfile::custom, "AC + Clamshell", "Clamshell")},
        {"battery with the lid closed", config({}), context(battery, closed), std::nullopt,
            decision(ThermalProfile::dockedQuiet, "On battery", "Battery")},
        {"clamshell rule off", config({}, true, false), context(ac, closed), std::nullopt,
            decision(ThermalProfile::lapCool, "On AC power", "AC Power")},
        {"AC with the lid open", config({}), context(ac, open), std::nullopt,
            decision(ThermalProfile::lapCool, "On AC power", "AC Power")},
        {"a rule beats the clamshell", config({ollama}), context(ac, closed, std::nullopt, {"com.electron.ollama"}),
            std::nullopt, decision(ThermalProfile::dockedQuiet, "Running app: Ollama", "Ollama")},
        {"empty display name", config({rule("app.a", "", ThermalProfile::buildAI)}), context(ac, open, "app.a"),
            std::nullopt, decision(ThermalProfile::buildAI, "Active app: ", "")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoSwitchEngine::resolve(c.config, c.context, c.pin), c.expected) << c.name;
}

// The straightforward reading of the background step, to check the
// engine's indexed lookup against on many random situations.
std::optional<std::string> referenceBackgroundMatch(const AutoSwitchConfig& cfg, const SystemContextSnapshot& ctx)
{
    for (const auto& r : cfg.appRules) {
        if (!r.isEnabled || !r.matchWhenRunningInBackground)
            continue;
        for (const auto& id : ctx.runningBundleIDs) {
            if (AutoSwitchEngine::identifiersEqualIgnoringCase(r.bundleIdentifier, id))
                return r.displayName;
        }
    }
    return std::nullopt;
}

TEST(AutoSwitchEngineTest, BackgroundLookupAgreesWithAPlainScan)
{
    std::mt19937 random(20261231);
    // Ids that differ only in case, share a length, or are longer than the
    // engine's length filter tells apart.
    const std::vector<std::string> pool = {"com.a.x", "com.a.y", "COM.A.X", "org.b", "org.B", "net.c.d", "x", "",
        std::string(300, 'a'), std::string(300, 'A'), std::string(301, 'a'), std::string(299, 'a') + "b"};
    auto pick = [&] { return pool[random() % pool.size()]; };
    for (int round = 0; round < 2000; ++round) {
        std::vector<AppRule> rules;
        const auto count = random() % 6;
        for (unsigned i = 0; i < count; ++i)
            rules.push_back(rule(
                pick(), "rule " + std::to_string(i), ThermalProfile::custom, random() % 4 != 0, random() % 2 == 0));
        std::unordered_set<std::string> running;
        const auto runningCount = random() % 5;
        for (unsigned i = 0; i < runningCount; ++i)
            running.insert(pick());
        const auto cfg = config(rules);
        const auto ctx = context(battery, open, std::nullopt, running);
        const auto got = AutoSwitchEngine::resolve(cfg, ctx, std::nullopt);
        const auto expected = referenceBackgroundMatch(cfg, ctx);
        if (expected)
            EXPECT_EQ(got.reason, "Running app: " + *expected) << round;
        else
            EXPECT_EQ(got.reason, "On battery") << round;
    }
}

TEST(AutoSwitchEngineTest, IdentifierComparisonIgnoresOnlyASCIILetterCase)
{
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"com.apple.dt.Xcode", "COM.APPLE.DT.XCODE", true},
        {"", "", true},
        {"a", "", false},
        {"com.a", "com.b", false},
        {"[", "{", false}, // 0x5B and 0x7B differ only in the case bit but are not letters
        {"@", "`", false},
        {"caf\xC3\xA9", "CAF\xC3\xA9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoSwitchEngine::identifiersEqualIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(AppRuleTest, BuiltInRules)
{
    struct Expected {
        const char* bundle;
        const char* name;
        bool background;
    };
    const Expected expected[] = {
        {"com.apple.dt.Xcode", "Xcode", false},
        {"ollama", "Ollama", true},
        {"blender", "Blender", false},
        {"steam", "Steam", false},
        {"crossover", "CrossOver", false},
    };
    const auto& rules = AppRule::defaultRules();
    ASSERT_EQ(rules.size(), std::size(expected));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i].bundleIdentifier, expected[i].bundle);
        EXPECT_EQ(rules[i].displayName, expected[i].name);
        EXPECT_EQ(rules[i].targetProfile, ThermalProfile::auto_);
        EXPECT_TRUE(rules[i].isEnabled);
        EXPECT_EQ(rules[i].matchWhenRunningInBackground, expected[i].background);
        ids.insert(rules[i].id().uuidString());
    }
    EXPECT_EQ(ids.size(), rules.size());
    // Built once: the same ids on every call.
    EXPECT_EQ(AppRule::defaultRules(), rules);
}

TEST(AutoSwitchConfigTest, ApplicationDefault)
{
    const auto config = AutoSwitchConfig::applicationDefault();
    EXPECT_TRUE(config.isEnabled);
    EXPECT_EQ(config.batteryProfile, ThermalProfile::auto_);
    EXPECT_EQ(config.acPowerProfile, ThermalProfile::auto_);
    EXPECT_EQ(config.clamshellProfile, ThermalProfile::auto_);
    EXPECT_TRUE(config.useClamshellRule);
    EXPECT_EQ(config.appRules, AppRule::defaultRules());
}

TEST(SwitchingVocabularyTest, IdentifiersAndNames)
{
    EXPECT_EQ(rawValue(PowerSourceState::battery), "battery");
    EXPECT_EQ(rawValue(PowerSourceState::acPower), "acPower");
    EXPECT_EQ(displayName(PowerSourceState::battery), "Battery");
    EXPECT_EQ(displayName(PowerSourceState::acPower), "AC Power");
    EXPECT_EQ(rawValue(LidState::open), "open");
    EXPECT_EQ(rawValue(LidState::clamshellClosed), "clamshellClosed");
    EXPECT_EQ(displayName(LidState::open), "Lid Open");
    EXPECT_EQ(displayName(LidState::clamshellClosed), "Clamshell");
    for (auto state : {PowerSourceState::battery, PowerSourceState::acPower})
        EXPECT_EQ(powerSourceStateFromRawValue(rawValue(state)), state);
    for (auto state : {LidState::open, LidState::clamshellClosed})
        EXPECT_EQ(lidStateFromRawValue(rawValue(state)), state);
    for (const char* text : {"Battery", "ACPower", "acpower", ""})
        EXPECT_EQ(powerSourceStateFromRawValue(text), std::nullopt) << text;
    for (const char* text : {"Open", "clamshell", "closed", ""})
        EXPECT_EQ(lidStateFromRawValue(text), std::nullopt) << text;
}

} // namespace
} // namespace tavrix
