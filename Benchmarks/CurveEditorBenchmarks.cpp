// One movement of a drag on the curve chart, as a pointer delivers it up to
// 60 times a second: the chart's pixel-to-data conversion, the editor's
// drag step and the view model storing the whole curve table (an atomic
// file write into a temporary folder). It must stay far below 16 ms.
#include "OffscreenApplication.h"
#include "SettingsFixture.h"

#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/UI/CurveChart.h"
#include "Tavrix/UI/CurveEditorModel.h"

#include <benchmark/benchmark.h>

namespace {

void BM_DragMovementWithStore(benchmark::State& state)
{
    (void)tavrix::offscreenApplication();
    tavrix::SettingsFixture world;
    tavrix::CurveEditorModel editor;
    editor.setViewModel(&world.viewModel());
    tavrix::CurveChart chart;
    chart.setSize(QSizeF(568, 240));
    chart.setModel(&editor);
    const QRectF plot = chart.plotRect();
    double offset = 0;
    for (auto _ : state) {
        // Back and forth across the plot, so that every movement changes the curve.
        offset = offset > plot.width() ? 0 : offset + 7;
        chart.handleDrag(QPointF(plot.left() + offset, plot.top() + plot.height() / 2));
    }
    editor.endDrag();
}
BENCHMARK(BM_DragMovementWithStore)->Unit(benchmark::kMicrosecond);

} // namespace
