// One-pass nan-aware minimum and maximum over a whole volume, against a plain
// memcpy of the same bytes and against NumPy's nanmin + nanmax.

#include "numpy_reference.h"

#include "qorvex/core/array_stats.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace qorvex;

namespace {

constexpr std::array<std::int64_t, 3> kShape{500, 1024, 500};

template <class T> ArrayPtr randomVolume() {
    ArrayBuilder b(dtypeOf<T>(), {kShape[0], kShape[1], kShape[2]});
    std::mt19937 rng(1);
    T* p = b.data<T>();
    for (std::int64_t i = 0; i < b.size(); ++i) {
        if constexpr (std::is_floating_point_v<T>) p[i] = static_cast<T>(rng() % 100000) / T(7);
        else p[i] = static_cast<T>(rng());
    }
    if constexpr (std::is_floating_point_v<T>) p[12345] = std::numeric_limits<T>::quiet_NaN();
    return std::move(b).finish();
}

template <class T> const ArrayPtr& volume() {
    static const ArrayPtr v = randomVolume<T>();
    return v;
}

template <class T> void BM_NanMinMax(benchmark::State& state) {
    const auto& v = volume<T>();
    for (auto _ : state) benchmark::DoNotOptimize(nanMinMax(*v));
    state.SetBytesProcessed(state.iterations() * v->size() * static_cast<std::int64_t>(sizeof(T)));
}

template <class T> void BM_NanMinMaxFlippedView(benchmark::State& state) {
    const auto v = volume<T>()->transpose({0, 2, 1})->flip(2);
    for (auto _ : state) benchmark::DoNotOptimize(nanMinMax(*v));
    state.SetBytesProcessed(state.iterations() * v->size() * static_cast<std::int64_t>(sizeof(T)));
}

template <class T> void BM_Memcpy(benchmark::State& state) {
    const auto& v = volume<T>();
    const auto bytes = static_cast<std::size_t>(v->size()) * sizeof(T);
    std::vector<char> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), v->template origin<T>(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

template <class T> void BM_NumpyNanMinMax(benchmark::State& state) {
    const double seconds = numpyReferenceSeconds("nanminmax", dtypeName(dtypeOf<T>()), kShape);
    if (seconds < 0) {
        state.SkipWithError("NumPy is not available");
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
    state.SetBytesProcessed(state.iterations() * kShape[0] * kShape[1] * kShape[2] * static_cast<std::int64_t>(sizeof(T)));
}

}  // namespace

BENCHMARK(BM_NanMinMax<std::uint16_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanMinMax<float>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanMinMaxFlippedView<std::uint16_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<std::uint16_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<float>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumpyNanMinMax<std::uint16_t>)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumpyNanMinMax<float>)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
