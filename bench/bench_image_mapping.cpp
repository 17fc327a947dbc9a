// One B-frame through display levels and a 256-entry table into an indexed
// 8-bit QImage, against the same mapping written in NumPy.

#include "qorvex/plot/colormap.h"
#include "qorvex/plot/image_mapping.h"

#include "numpy_reference.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

using namespace qorvex;
using namespace qorvex::plot;

namespace {

// The generator is seeded with a constant, so each run maps the same pixels, whole numbers from 0
// to 999 in either type.
template <class T> ArrayPtr randomFrame(std::int64_t rows, std::int64_t cols) {
    ArrayBuilder b(dtypeOf<T>(), {rows, cols});
    std::mt19937 rng(1);
    T* p = b.data<T>();
    for (std::int64_t i = 0; i < b.size(); ++i) p[i] = static_cast<T>(rng() % 1000);
    return std::move(b).finish();
}

// The script receives the type name and the size as text arguments. A negative result means there
// is no time to report, and the caller skips its benchmark.
double numpySeconds(const char* dtype, std::int64_t rows, std::int64_t cols) {
    return pythonReferenceSeconds("numpy_levels_lut.py", {dtype, std::to_string(rows), std::to_string(cols)});
}

template <class T> void BM_LevelsToIndexed8(benchmark::State& state) {
    const ArrayPtr frame = randomFrame<T>(state.range(0), state.range(1));
    const QVector<QRgb> table = ColorMap::named(QStringLiteral("turbo"))->colorTable(256);
    // With pixels from 0 to 999, levels of 100 to 900 leave about a tenth of them below the range
    // and a tenth above, so values outside the levels are part of the timed work.
    for (auto _ : state) benchmark::DoNotOptimize(toIndexed8(*frame, {100.0, 900.0}, table));
    // Items are pixels, 512,000 per iteration for a 1024 x 500 frame.
    state.SetItemsProcessed(state.iterations() * frame->size());
}

template <class T> void BM_NumpyLevelsLut(benchmark::State& state) {
    const double seconds = numpySeconds(dtypeName(dtypeOf<T>()), state.range(0), state.range(1));
    if (seconds < 0) {
        state.SkipWithError("NumPy is not available");
        return;
    }
    // The measurement was made above, before the loop, which only hands it over as manual time.
    for (auto _ : state) state.SetIterationTime(seconds);
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

}  // namespace

// The arguments are rows and columns; the NumPy benchmarks below repeat the same pairs so that
// results can be compared size by size.
BENCHMARK(BM_LevelsToIndexed8<std::uint16_t>)->Args({1024, 500})->Args({1024, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelsToIndexed8<float>)->Args({1024, 500})->Args({1024, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumpyLevelsLut<std::uint16_t>)
    ->Args({1024, 500})->Args({1024, 1000})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumpyLevelsLut<float>)
    ->Args({1024, 500})->Args({1024, 1000})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
