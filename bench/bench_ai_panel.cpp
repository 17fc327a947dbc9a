// The AI run and key-frame interpolation through the panel, each beside a
// reference measured in the same run.
//
// BM_DirectSegmentation: the model path alone on a 128 x 1024 x 512 phantom
// (grey scaling, crop, model, boundary curves; segmentation_check.h).
// BM_PanelAiRun: the same volume from the AI Seg button to the curves
// installed and every view redrawn, through the panel with the panel tests'
// stand-in main window (preparation, worker, padding, installation, redraw).
// Its counters: the run in seconds, "vs_direct" (its time over the direct
// path's), and the mean absolute boundary error against the phantom's truth
// beside the direct path's ("error_vs_direct": the window path adds no error
// of its own whatever the model's accuracy).
//
// BM_InterpolationStep: one correction with interpolation on, on a 500 x 500
// boundary grid: the frames between two key frames re-drawn in every A-scan
// column and the views redrawn; "vs_copy" is its time over a plain copy of
// the fourteen boundary grids (BM_CurveCopy).

#include "fake_host.h"
#include "phantom.h"
#include "segmentation_check.h"
#include "traced_scans.h"

#include "StrataPanel/AISegWorker.h"
#include "StrataPanel/StrataPanel.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/utils/utilsDataProcessing.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <numeric>

using namespace qorvex;

namespace {

constexpr std::int64_t kFrames = 128, kRows = 1024, kAscans = 512;

const strataview::phantom::Phantom& phantomVolume() {
    static const strataview::phantom::Phantom p = [] {
        strataview::phantom::PhantomOptions o;
        o.frames = kFrames;
        o.rows = kRows;
        o.ascans = kAscans;
        o.seed = 21;
        return strataview::phantom::make_phantom(o);
    }();
    return p;
}

double meanError(const CurveSet& found) {
    strataview::evaluation::TracedErrors errors;
    errors.add(found, strataview::evaluation::fullyTraced(QStringLiteral("phantom"), phantomVolume().oct, *phantomVolume().curves));
    return errors.meanOverTraced();
}

struct Reference {
    double seconds = 0;
    double error = 0;
};
Reference direct;

void BM_DirectSegmentation(benchmark::State& state) {
    const auto session = create_onnx_session(
        strataview::evaluation::shippedModel(QStringLiteral(STRATAVIEW_MODEL_DIR), false), 0, false);
    phantomVolume();  // made before the clock runs
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto s = strataview::evaluation::segment(session, phantomVolume().oct);
        direct.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        direct.error = meanError(*s.curves);
    }
    state.counters["seconds"] = direct.seconds;
    state.counters["error_px"] = direct.error;
}

void BM_PanelAiRun(benchmark::State& state) {
    auto host = std::make_shared<FakeHost>();
    host->permute->addItem(QStringLiteral("0,1,2"));
    host->flip->addItem(QStringLiteral("None"));
    host->roiTop->setRange(0, int(kRows));
    host->roiBot->setRange(0, int(kRows));
    host->frame->setRange(1, int(kFrames));
    host->state.oct = phantomVolume().oct;
    StrataPanel panel(host);
    const auto run = [&] {
        host->state.store = DataProcessing::create_zero_curve_dict(kFrames, kRows, kAscans);
        host->state.active = host->state.store->get(QStringLiteral("None_012"));
        host->roiBot->setValue(0);
        ++host->state.generation;
        panel.sideForm().pushButton_ai_seg->click();
        while (panel.aiRun().worker()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    run();  // the first run loads the model and its session
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (!host->state.labels) {
        state.SkipWithError("the run installed nothing");
        return;
    }
    const double error = meanError(*host->state.active);
    state.counters["seconds"] = seconds;
    state.counters["error_px"] = error;
    if (direct.seconds > 0) state.counters["vs_direct"] = seconds / direct.seconds;
    if (direct.error > 0) state.counters["error_vs_direct"] = error / direct.error;
}

constexpr std::int64_t kGridFrames = 500, kGridAscans = 500;
double copySeconds = 0;

std::vector<ArrayPtr> boundaryGrids() {
    std::vector<ArrayPtr> grids;
    for (int i = 0; i < 14; ++i) grids.push_back(NdArray::full<double>({kGridFrames, kGridAscans}, 100.0 + i));
    return grids;
}

void BM_CurveCopy(benchmark::State& state) {
    const auto grids = boundaryGrids();
    std::vector<double> target(static_cast<std::size_t>(kGridFrames * kGridAscans));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& g : grids) {
            std::memcpy(target.data(), g->origin<double>(), target.size() * sizeof(double));
            benchmark::ClobberMemory();
        }
        copySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
}

void BM_InterpolationStep(benchmark::State& state) {
    auto host = std::make_shared<FakeHost>();
    host->state.store = DataProcessing::create_zero_curve_dict(kGridFrames, 640, kGridAscans);
    host->state.active = host->state.store->get(QStringLiteral("None_012"));
    const auto grids = boundaryGrids();
    for (int i = 0; i < 14; ++i) host->state.active->setCurve(boundaryKeys()[i], grids[static_cast<std::size_t>(i)]);
    host->frame->setRange(1, int(kGridFrames));
    StrataPanel panel(host);
    panel.sideForm().spinBox_Interp_step->setValue(10);
    panel.aiRun().onSwitchInterpolation();
    const QString key = QStringLiteral("RPEBM");
    // Key frames every 10 frames, so each correction re-draws both sides.
    for (int f = 0; f < kGridFrames; f += 10) panel.aiRun()._update_interp_regions(key, f, 0, double(kGridAscans));

    std::vector<double> times;
    int f = 5;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        panel.aiRun()._update_interp_regions(key, f, 0, double(kGridAscans));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        f = (f + 10) % int(kGridFrames);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    state.counters["step_ms"] = median * 1e3;
    if (copySeconds > 0) state.counters["vs_copy"] = median / copySeconds;
}

}  // namespace

BENCHMARK(BM_DirectSegmentation)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PanelAiRun)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CurveCopy)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterpolationStep)->Iterations(50)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The weight store assembles the model into a cache of this run.
    QTemporaryDir cache;
    qputenv("QORVEX_EXT_MODEL_CACHE_DIR", cache.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
