// The per-tick cost of the thermal policy: curve evaluation, smoothing,
// preset resolution, and reading and writing the stored curve table.

#include "SMCBridge/Policy/AutoSwitchEngine.h"
#include "SMCBridge/Policy/CurveEvaluator.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"
#include "SMCBridge/Policy/ThermalSmoother.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace tavrix {
namespace {

void CurveTargetOneFan(benchmark::State& state)
{
    const FanCurveProfile curve = FanCurveProfile::defaultPreset(ThermalProfile::dockedQuiet);
    const FanInfo fan{0, 2000, 1200, 5000, std::nullopt, false};
    double celsius = 40;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CurveEvaluator::targetRPM(celsius, fan, curve));
        celsius = celsius >= 100 ? 40 : celsius + 0.37;
    }
}
BENCHMARK(CurveTargetOneFan);

// What the control loop does per tick: smooth once, then target, step limit
// and ceiling for every fan.
void TickSixteenFans(benchmark::State& state)
{
    const FanCurveProfile curve = FanCurveProfile::defaultPreset(ThermalProfile::buildAI);
    std::vector<FanInfo> fans;
    for (int i = 0; i < 16; ++i)
        fans.push_back(FanInfo{i, 1500.0 + 10 * i, 1200, 5800.0 + 50 * i, std::nullopt, false});
    ThermalSmoother smoother(0.35, 350, 250);
    double sample = 50;
    for (auto _ : state) {
        const double celsius = smoother.smoothTemperature(sample);
        for (const FanInfo& fan : fans) {
            const double rpm =
                smoother.slewLimitRPM(fan.index, CurveEvaluator::targetRPM(celsius, fan, curve), fan.currentRPM);
            const double ceiling = CurveEvaluator::acousticCeilingRPM(fan, curve.softAcousticCeilingPercent);
            benchmark::DoNotOptimize(rpm);
            benchmark::DoNotOptimize(ceiling);
        }
        sample = sample >= 100 ? 50 : sample + 1.3;
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(TickSixteenFans);

// 100 enabled background rules against 1,000 running applications whose ids
// are about as long as the rules' (so none is passed over on its length).
// With `matchLast` the last rule matches; otherwise none does and the power
// steps decide.
void Resolve100Rules1000Apps(benchmark::State& state)
{
    const bool matchLast = state.range(0) != 0;
    std::vector<AppRule> rules;
    for (int i = 0; i < 100; ++i)
        rules.emplace_back(UUID::random(), "org.example.rule" + std::to_string(i), "Rule " + std::to_string(i),
            ThermalProfile::buildAI, true, true);
    const AutoSwitchConfig config(
        true, ThermalProfile::auto_, ThermalProfile::lapCool, ThermalProfile::custom, true, rules);
    SystemContextSnapshot context{PowerSourceState::acPower, LidState::open, std::string("com.example.frontmost"), {}};
    for (int i = 0; i < 999; ++i)
        context.runningBundleIDs.insert("org.example.app" + std::to_string(i));
    context.runningBundleIDs.insert(matchLast ? "ORG.EXAMPLE.RULE99" : "com.example.other");
    for (auto _ : state)
        benchmark::DoNotOptimize(AutoSwitchEngine::resolve(config, context, std::nullopt));
}
BENCHMARK(Resolve100Rules1000Apps)->ArgName("matchLast")->Arg(0)->Arg(1);

void DecodeCurveTable(benchmark::State& state)
{
    const std::string text = serializeJSON(encodeJSON(FanCurveProfile::defaultPresets()).value()).value();
    for (auto _ : state) {
        auto table = decodeStoredCurveTable(parseJSONText(text).value());
        benchmark::DoNotOptimize(table);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(DecodeCurveTable);

void EncodeCurveTable(benchmark::State& state)
{
    const FanCurveTable table = FanCurveProfile::defaultPresets();
    for (auto _ : state) {
        auto text = serializeJSON(encodeJSON(table).value());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(EncodeCurveTable);

} // namespace
} // namespace tavrix
