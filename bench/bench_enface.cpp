// The en-face slab projection on the benchmark phantom (500 x 1024 x 500
// uint16 unless STRATAVIEW_BENCH_VOLUME says otherwise) between two row maps
// about 120 rows apart, beside the best NumPy expression of the same work
// (numpy_enface.py, on a random volume of the same size): the mean and the
// maximum, and a redraw after a one-frame boundary edit through the
// projector's memory.

#include "numpy_reference.h"
#include "volume_fixtures.h"

#include "qorvex/utils/enface.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <map>

using namespace qorvex;

namespace {

struct Fixture {
    strataview::phantom::PhantomOptions options = strataview::bench::benchVolumeOptions();
    ArrayPtr volume;
    enface::RowMaps maps, edited;

    Fixture() {
        volume = strataview::phantom::make_phantom(options).oct;
        maps = rowMaps(-1);
        edited = rowMaps(options.frames / 2);
    }

    // The row maps of numpy_enface.py: top about 0.3 of the depth, bottom
    // about 120 rows below. `editedFrame` (when not -1) has its bottom 15 rows
    // deeper, as a boundary edit on one frame would.
    enface::RowMaps rowMaps(std::int64_t editedFrame) const {
        const std::int64_t F = options.frames, R = options.rows, A = options.ascans;
        ArrayBuilder top(DType::Float64, {F, A}), bottom(DType::Float64, {F, A});
        for (std::int64_t f = 0; f < F; ++f)
            for (std::int64_t a = 0; a < A; ++a) {
                const double t = 0.3 * R + 0.05 * (a - A / 2.0) + 10 * std::sin(0.05 * f + 0.03 * a);
                top.data<double>()[f * A + a] = t;
                bottom.data<double>()[f * A + a] = t + 120 + 8 * std::sin(0.07 * a) + (f == editedFrame ? 15 : 0);
            }
        return enface::slabRowMaps({{std::move(top).finish(), 1.0}}, {{std::move(bottom).finish(), 1.0}}, R, nullptr);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Best time of a NumPy expression, run once per process.
double numpySeconds(const std::string& expression) {
    static std::map<std::string, double> seconds;
    if (!seconds.count(expression)) {
        const auto& o = fixture().options;
        seconds[expression] = pythonReferenceSeconds(
            "numpy_enface.py", {expression, std::to_string(o.frames), std::to_string(o.rows), std::to_string(o.ascans)});
    }
    return seconds[expression];
}

// The best of the NumPy expressions that ran; negative when none did.
double bestNumpySeconds(std::initializer_list<const char*> expressions) {
    double best = -1;
    for (const char* e : expressions)
        if (const double s = numpySeconds(e); s > 0 && (best < 0 || s < best)) best = s;
    return best;
}

void reportAgainst(benchmark::State& state, std::vector<double> times, double numpy) {
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["median_ms"] = median * 1e3;
    state.counters["numpy_ms"] = numpy * 1e3;
    state.counters["speedup"] = numpy > 0 && median > 0 ? numpy / median : 0.0;
}

void BM_EnfaceProjection(benchmark::State& state, const char* kind) {
    Fixture& fx = fixture();
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DataProcessing::generate_enface_image(fx.volume, fx.maps.top, fx.maps.bottom, kind));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const bool mean = std::string(kind) == "Mean";
    reportAgainst(state, times, mean ? bestNumpySeconds({"mean_mask", "mean_cumsum"}) : bestNumpySeconds({"max_mask"}));
}

// A boundary edit on one frame, then the redraw's projection: the projector
// recomputes the edited frame only.
void BM_EnfaceProjectionAfterEdit(benchmark::State& state) {
    Fixture& fx = fixture();
    enface::SlabProjector projector;
    projector.project(fx.volume, fx.maps.top, fx.maps.bottom, enface::Projection::Mean);
    std::vector<double> times;
    bool flip = false;
    for (auto _ : state) {
        const enface::RowMaps& m = (flip = !flip) ? fx.edited : fx.maps;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(projector.project(fx.volume, m.top, m.bottom, enface::Projection::Mean));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    reportAgainst(state, times, bestNumpySeconds({"mean_mask", "mean_cumsum"}));
}

void BM_Numpy(benchmark::State& state, const char* expression) {
    const double seconds = numpySeconds(expression);
    if (seconds < 0) {
        state.SkipWithError("NumPy is not available");
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
}

}  // namespace

BENCHMARK_CAPTURE(BM_EnfaceProjection, Mean, "Mean")->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EnfaceProjection, Maximum, "Maximum")->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnfaceProjectionAfterEdit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Numpy, MeanMask, "mean_mask")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Numpy, MeanCumsum, "mean_cumsum")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Numpy, MaxMask, "max_mask")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
