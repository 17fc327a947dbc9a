// Flattening, its inverse and the automatic depth ROI on a 500 x 1024 x 500
// uint16 volume, each beside the same work written in NumPy.

#include "numpy_reference.h"

#include "qorvex/utils/utilsDataProcessing.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace qorvex;

namespace {

// The axes are frames, rows (depth) and A-scans. The curve, the volume, the byte count and the
// NumPy runs all take their size from here, so both sides of each comparison stay the same size.
constexpr std::array<std::int64_t, 3> kShape{500, 1024, 500};

// The reference boundary of numpy_reference.py: tilted, curved and wavy.
ArrayPtr referenceCurve() {
    const std::int64_t F = kShape[0], R = kShape[1], A = kShape[2];
    ArrayBuilder b(DType::Float64, {F, A});
    double* p = b.data<double>();
    // The middle A-scan index, 249.5 for 500 A-scans, so x below runs from -1 at the first A-scan
    // to 1 at the last.
    const double c = (A - 1) / 2.0;
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) {
            const double x = (a - c) / c;
            // With 1024 rows the smooth part is 563.2 at the centre, 624.64 at x = -1 and 665.6 at
            // x = 1. The wave adds at most 10.24 either way, so the curve stays inside the volume.
            p[f * A + a] = 0.55 * R + 0.02 * R * x + 0.08 * R * x * x + 0.01 * R * std::sin(0.7 * f + 0.05 * a);
        }
    return std::move(b).finish();
}

// Speckle-like noise with a bright band of tissue above the reference.
ArrayPtr makeVolume() {
    const std::int64_t F = kShape[0], R = kShape[1], A = kShape[2];
    const auto ref = referenceCurve();
    const double* rp = ref->origin<double>();
    ArrayBuilder b(DType::UInt16, {F, R, A});
    auto* p = b.data<std::uint16_t>();
    // The fixed seed gives the same volume on every run. It must not be zero, because the xorshift
    // steps below would then yield only zeros.
    std::uint64_t s = 88172645463325252ull;
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t r = 0; r < R; ++r)
            for (std::int64_t a = 0; a < A; ++a) {
                s ^= s << 13;
                s ^= s >> 7;
                s ^= s << 17;
                // Rows count downwards, so depth is positive above the curve. The band covers 256
                // rows: a curve at 563.2 marks rows 308 to 563.
                const double depth = rp[f * A + a] - static_cast<double>(r);
                const bool tissue = depth >= 0 && depth < 0.25 * R;
                // The low 11 bits give noise from 0 to 2047, so tissue peaks at 22047 and fits in
                // 16 bits.
                p[(f * R + r) * A + a] = static_cast<std::uint16_t>((s & 2047) + (tissue ? 20000 : 0));
            }
    return std::move(b).finish();
}

// Built on the first call and then shared; the benchmarks call it before their timed loops, so
// building is not measured.
const ArrayPtr& volume() {
    static const ArrayPtr v = makeVolume();
    return v;
}

void setBytes(benchmark::State& state) {
    // The last factor is the two bytes of a uint16 voxel, which makes 512,000,000 bytes per
    // iteration.
    state.SetBytesProcessed(state.iterations() * kShape[0] * kShape[1] * kShape[2] * 2);
}

void BM_Flatten(benchmark::State& state, const char* method) {
    const auto& v = volume();
    const auto ref = referenceCurve();
    for (auto _ : state) benchmark::DoNotOptimize(DataProcessing::flatten_oct_octa(v, nullptr, {.method = method, .reference_curve = ref}));
    setBytes(state);
}

void BM_FlattenInverse(benchmark::State& state) {
    // Flattening happens once outside the loop, so only rolling back by the offsets it returned is
    // timed.
    const auto flat = DataProcessing::flatten_oct_octa(volume(), nullptr, {.method = "Fitting", .reference_curve = referenceCurve()});
    for (auto _ : state) benchmark::DoNotOptimize(DataProcessing::roll_volume_inverse(flat.oct, flat.offset));
    setBytes(state);
}

void BM_CalculateRoi(benchmark::State& state) {
    const auto& v = volume();
    for (auto _ : state) benchmark::DoNotOptimize(DataProcessing::calculate_roi(v));
    setBytes(state);
}

void BM_CalculateRoiTransposedView(benchmark::State& state) {
    // Swaps frames with A-scans and reverses the last axis while depth stays in the middle, so the
    // voxel count, and with it setBytes, still holds.
    const auto v = volume()->transpose({2, 1, 0})->flip(2);
    for (auto _ : state) benchmark::DoNotOptimize(DataProcessing::calculate_roi(v));
    setBytes(state);
}

void BM_Numpy(benchmark::State& state, const char* expression) {
    const double seconds = numpyReferenceSeconds(expression, "uint16", kShape);
    if (seconds < 0) {
        state.SkipWithError("NumPy is not available");
        return;
    }
    // The loop does no work: it reports the time already measured, which is why these benchmarks
    // are registered with manual time and one iteration.
    for (auto _ : state) state.SetIterationTime(seconds);
    setBytes(state);
}

}  // namespace

// Warm-up: the first large allocations of a process are slow while the kernel
// gathers huge pages; NumPy's time is also the best of several runs.
BENCHMARK_CAPTURE(BM_Flatten, Fitting, "Fitting")->MinWarmUpTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Numpy, FlattenFitting, "flatten_fitting")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Flatten, RpeBm, "RPE-BM")->MinWarmUpTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Numpy, FlattenRpeBm, "flatten_rpebm")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlattenInverse)->MinWarmUpTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Numpy, FlattenInverse, "flatten_inverse")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateRoi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateRoiTransposedView)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Numpy, DepthRoi, "depth_roi")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
