// En-face redraws through the panel on a 500 x 1024 x 500 uint16 volume
// (bframe_bench_data.h) in the "oct" mode over the "Inner" slab (about 125
// rows): a level spin step (the box's slot and the redraw it asks for) and a
// boundary edit on one frame followed by the en-face image redraw, each
// until the image item has its picture mapped; not the screen flush.

#include "bframe_bench_data.h"
#include "fake_host.h"

#include "StrataPanel/StrataPanel.h"
#include "ui_StrataPanelForm.h"

#include "qorvex/plot/image_item.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

struct PanelFixture {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<StrataPanel> panel;

    PanelFixture() {
        bframe_bench::BenchWindow& w = bframe_bench::window();
        host->state.oct = w.oct;
        host->state.octa = w.octa;
        host->state.active = w.curves->clone();
        host->frame->setRange(1, static_cast<int>(bframe_bench::kFrames));
        panel = std::make_unique<StrataPanel>(host);
        panel->form().pushButton_enface_mode->click();  // "oct"
        panel->form().comboBox_enfaceA_Slab->setCurrentText(QStringLiteral("Inner"));
        benchmark::DoNotOptimize(panel->enface().widgets().image->qImage().constBits());
    }
};

void report(benchmark::State& state, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0.0 : times[times.size() / 2] * 1e3;
}

void BM_EnfaceLevelStep(benchmark::State& state) {
    PanelFixture fx;
    QDoubleSpinBox* low = fx.panel->form().doubleSpinBox_enfaceA_cmbar_low;
    std::vector<double> times;
    int step = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        low->setValue(0.01 * (++step % 50));
        benchmark::DoNotOptimize(fx.panel->enface().widgets().image->qImage().constBits());
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, times);
}

void BM_EnfaceBoundaryEdit(benchmark::State& state) {
    PanelFixture fx;
    const qorvex::ArrayPtr original = fx.host->state.active->curve(QStringLiteral("OPLONL"));
    std::vector<double> times;
    std::int64_t frame = 0;
    for (auto _ : state) {
        // An edit writes a new curve array with one frame changed.
        std::vector<double> values = original->toVector<double>();
        frame = (frame + 37) % bframe_bench::kFrames;
        for (std::int64_t a = 0; a < bframe_bench::kAscans; ++a) values[frame * bframe_bench::kAscans + a] += 10.0;
        const auto edited = qorvex::NdArray::fromVector<double>(original->shape(), values);
        const auto t0 = std::chrono::steady_clock::now();
        fx.host->state.active->setCurve(QStringLiteral("OPLONL"), edited);
        fx.panel->_refreshGUI(UpdateUIItems{.enfaceA_img = true, .enfaceA_interp = true});
        benchmark::DoNotOptimize(fx.panel->enface().widgets().image->qImage().constBits());
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, times);
}

}  // namespace

BENCHMARK(BM_EnfaceLevelStep)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnfaceBoundaryEdit)->Iterations(60)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
