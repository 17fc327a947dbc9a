// One B-frame step on a 500 x 1024 x 500 uint16 volume with an OCTA partner
// of the same size and the fourteen boundaries with a flattening offset:
// from the new frame index to both B-frame images, the overlay and every
// curve row, handed over as the images the plot items draw. Reported beside
// the NumPy form of the same pixel work (levels, table, overlay).
//
// Counters: step_ms and pixel_ms are medians of single steps (pixel_ms is
// the worker's part alone), numpy_ms NumPy's best time for that pixel work,
// x_numpy the ratio of the two, extra_frames the memory the pixel work of a
// step keeps (its images) in units of one volume frame (the plot items'
// rendered copies come on top, as for any image they show).

#include "numpy_reference.h"

#include "bframe_bench_data.h"

#include "qorvex/plot/image_mapping.h"
#include "qorvex/render/bframe_curves.h"
#include "qorvex/render/bframe_scheduler.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace qorvex;
using namespace qorvex::render;
using bframe_bench::kFrameBytes;
using bframe_bench::kFrames;
using bframe_bench::kRows;
using bframe_bench::kAscans;

namespace {

// What a step leaves for the screen: the items' rendered images.
struct Shown {
    QImage a, b, overlay;
    BFrameCurves curvesA, curvesB;
};

BFrameResult pixelWork(BFrameScheduler& scheduler, BFrameScene& scene) {
    const auto step = scheduler.schedule(scene, HeavyViews::all());
    return renderJob(*step.job);
}

Shown handOver(BFrameScheduler& scheduler, const BFrameResult& r, const bframe_bench::BenchWindow& w, std::int64_t frame) {
    Shown s;
    if (!scheduler.accept(r.token)) return s;
    const plot::Levels levels{0.0, 255.0};
    s.a = plot::toIndexed8(**r.a_oct, levels, plot::greyTable());
    s.b = r.b_reuses_a ? s.a : plot::toIndexed8(**r.b_oct, levels, plot::greyTable());
    s.overlay = plot::toColorImage(**r.a_octa, levels);
    const std::int64_t row = curveFrameIndex(w.curves.get(), frame);
    s.curvesA = frameCurves(*w.curves, row, w.offset, OffsetTest::Row);
    s.curvesB = frameCurves(*w.curves, row, w.offset, OffsetTest::WholeCurve);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_BFrameStep(benchmark::State& state) {
    bframe_bench::BenchWindow& w = bframe_bench::window();
    static const double numpySeconds =
        pythonReferenceSeconds("numpy_bframe_step.py",
                               {std::to_string(kFrames), std::to_string(kRows), std::to_string(kAscans)});
    BFrameScheduler scheduler;
    BFrameScene scene;
    scene.oct = w.oct;
    scene.octa = w.octa;
    scene.showOcta = true;
    scene.octWindow = [&] { return contrastWindow(*w.oct, w.octRange, 0.05, 0.95); };
    scene.octaWindow = [&] { return contrastWindow(*w.octa, w.octaRange, 0.02, 0.75); };
    scene.overlayColors = [&] { return w.colors; };

    std::vector<double> steps, pixels;
    std::size_t kept = 0;
    std::int64_t i = 0;
    for (auto _ : state) {
        scene.frameIndex = (i++ * 37) % kFrames;
        const std::size_t before = heapInUse();
        const auto t0 = std::chrono::steady_clock::now();
        const BFrameResult r = pixelWork(scheduler, scene);
        const auto t1 = std::chrono::steady_clock::now();
        kept = std::max(kept, heapInUse() - std::min(before, heapInUse()));
        const Shown shown = handOver(scheduler, r, w, scene.frameIndex);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(shown.overlay.constBits());
        pixels.push_back(std::chrono::duration<double>(t1 - t0).count());
        steps.push_back(std::chrono::duration<double>(t2 - t0).count());
    }
    const double pixelMedian = median(pixels), stepMedian = median(steps);
    state.counters["step_ms"] = stepMedian * 1e3;
    state.counters["pixel_ms"] = pixelMedian * 1e3;
    state.counters["extra_frames"] = static_cast<double>(kept) / kFrameBytes;
    if (numpySeconds > 0) {
        state.counters["numpy_ms"] = numpySeconds * 1e3;
        state.counters["x_numpy"] = numpySeconds / pixelMedian;
    }
}

// The slow-scan section of B-frame B (a strided gather across all frames).
void BM_SlowScanImage(benchmark::State& state) {
    bframe_bench::BenchWindow& w = bframe_bench::window();
    const Window win = contrastWindow(*w.oct, w.octRange, 0.05, 0.95);
    std::int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(renderTask({w.oct, Cut::SlowScan, (i++ * 37) % kAscans, win, nullptr}));
}

}  // namespace

BENCHMARK(BM_BFrameStep)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowScanImage)->Unit(benchmark::kMillisecond);
