// One frame step through the panel: from a new frame index to both B-frame
// images painted and every curve set, on a 500 x 1024 x 500 uint16 volume
// with an OCTA partner and the fourteen boundaries (bframe_bench_data.h). It
// covers _refreshBrowseFrame (curves and indicators at once), the pixel work
// on the background worker, and the paint hand-over with the items'
// rendering; not the screen flush.

#include "bframe_bench_data.h"
#include "fake_host.h"

#include "StrataPanel/StrataPanel.h"

#include "qorvex/plot/image_item.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// The stand-in window with the display ranges a load stores.
class LoadedHost : public FakeHost {
public:
    std::array<double, 2> octRange{}, octaRange{};
    std::array<double, 2> oct_data_range() const override { return octRange; }
    std::array<double, 2> octa_data_range() const override { return octaRange; }
};

void BM_PanelFrameStep(benchmark::State& state) {
    bframe_bench::BenchWindow& w = bframe_bench::window();
    auto host = std::make_shared<LoadedHost>();
    host->octRange = {w.octRange[0], w.octRange[1]};
    host->octaRange = {w.octaRange[0], w.octaRange[1]};
    host->state.oct = w.oct;
    host->state.octa = w.octa;
    host->state.active = w.curves;
    host->frame->setRange(1, static_cast<int>(bframe_bench::kFrames));
    host->octaBox->setChecked(true);
    StrataPanel panel(host);
    panel.onTabChanged();

    std::vector<double> steps, light;
    std::int64_t i = 1;
    for (auto _ : state) {
        const qorvex::ArrayPtr before = panel.bframes().widgets().octaA->image();
        host->frame->setValue(static_cast<int>((i++ * 37) % bframe_bench::kFrames) + 1);
        const auto t0 = std::chrono::steady_clock::now();
        panel._refreshBrowseFrame();
        light.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        while (panel.bframes().widgets().octaA->image() == before) QCoreApplication::processEvents();
        for (qorvex::plot::ImageItem* item :
             {panel.bframes().widgets().octA, panel.bframes().widgets().octaA, panel.bframes().widgets().octB})
            benchmark::DoNotOptimize(item->qImage().constBits());
        steps.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(steps.begin(), steps.end());
    std::sort(light.begin(), light.end());
    state.counters["step_ms"] = steps.empty() ? 0.0 : steps[steps.size() / 2] * 1e3;
    state.counters["at_once_ms"] = light.empty() ? 0.0 : light[light.size() / 2] * 1e3;
}

}  // namespace

BENCHMARK(BM_PanelFrameStep)->Iterations(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
