// The headless application's state line, written on every applied poll:
// the whole document through QJsonDocument against `ViewStateLine`, which
// keeps the text of the values that did not change (here all of them, as
// between two polls of a machine at rest but for the reading's time).
#include "OffscreenApplication.h"
#include "SettingsFixture.h"

#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/Core/ViewStateJSON.h"
#include "Tavrix/Core/ViewStateLine.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

namespace {

void BM_StateLineThroughQJsonDocument(benchmark::State& state)
{
    (void)tavrix::offscreenApplication();
    tavrix::SettingsFixture world;
    const tavrix::TavrixViewModel& viewModel = world.viewModel();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray line =
            QJsonDocument(tavrix::ViewStateJSON::observableProperties(viewModel)).toJson(QJsonDocument::Compact);
        bytes = line.size();
        benchmark::DoNotOptimize(line.constData());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateLineThroughQJsonDocument)->Unit(benchmark::kMicrosecond);

void BM_StateLine(benchmark::State& state)
{
    (void)tavrix::offscreenApplication();
    tavrix::SettingsFixture world;
    const tavrix::TavrixViewModel& viewModel = world.viewModel();
    tavrix::ViewStateLine line;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray& text = line.next(viewModel);
        bytes = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateLine)->Unit(benchmark::kMicrosecond);

} // namespace
