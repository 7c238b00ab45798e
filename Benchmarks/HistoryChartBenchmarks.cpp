// One redraw of the History window's chart with Qt's raster (software)
// painter into a window-sized image, on a week of made-up history. Budget:
// 8 ms on the 24-hour range.

#include "HistoryFixtures.h"

#include "Tavrix/Core/HistoryRecorder.h"
#include "Tavrix/UI/HistoryChart.h"
#include "Tavrix/UI/Theme.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace tavrix {
namespace {

void RedrawChart(benchmark::State& state, const char* range)
{
    Theme theme;
    theme.setAppearance(Theme::Appearance::light);
    HistoryRecorder recorder;
    HistoryFixtures::fill(recorder);
    HistoryChart chart;
    chart.setSize(QSizeF(736, 330));
    chart.setTheme(&theme);
    chart.setRecorder(&recorder);
    chart.setEndTime(static_cast<double>(HistoryFixtures::defaultEnd));
    chart.setRange(QString::fromUtf8(range));
    chart.setHoverX(500);
    QImage image(736, 330, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        chart.paint(&painter);
    }
    state.counters["rows"] = chart.rowCount();
}
BENCHMARK_CAPTURE(RedrawChart, tenMinutes, "10m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RedrawChart, oneHour, "1h")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RedrawChart, twentyFourHours, "24h")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RedrawChart, sevenDays, "7d")->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tavrix

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        (void)::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
