// One-pass nan-aware minimum and maximum over a whole volume, against a plain
// memcpy of the same bytes and against NumPy's nanmin + nanmax, both measured
// in the same run: nanMinMax reports its time as multiples of each
// ("x_memcpy", "x_numpy"; medians of the runs), so the machine's speed
// cancels out.

#include "numpy_reference.h"

#include "qorvex/core/array_stats.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace qorvex;

namespace {

// Gives 256,000,000 elements: 512 MB as uint16, 1,024 MB as float. The NumPy reference is asked
// for the same shape, so the ratios compare equal amounts of work.
constexpr std::array<std::int64_t, 3> kShape{500, 1024, 500};

// The fixed seed gives the same values in every run. Integers keep the low bits of each draw,
// while floats are k / 7 with k from 0 to 99999, so they end near 14285.57.
template <class T> ArrayPtr randomVolume() {
    ArrayBuilder b(dtypeOf<T>(), {kShape[0], kShape[1], kShape[2]});
    std::mt19937 rng(1);
    T* p = b.data<T>();
    for (std::int64_t i = 0; i < b.size(); ++i) {
        if constexpr (std::is_floating_point_v<T>) p[i] = static_cast<T>(rng() % 100000) / T(7);
        else p[i] = static_cast<T>(rng());
    }
    // A single NaN among finite values, so the float case has something to ignore.
    if constexpr (std::is_floating_point_v<T>) p[12345] = std::numeric_limits<T>::quiet_NaN();
    return std::move(b).finish();
}

// Built on the first call for each element type and kept until the process exits. The benchmarks
// call it before their timing starts, so building the data is not measured.
template <class T> const ArrayPtr& volume() {
    static const ArrayPtr v = randomVolume<T>();
    return v;
}

// Sorts its own copy, so the caller's times keep their order. With 15 runs it picks index 7, the
// middle one; an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Reference times (seconds) of this run, per element type: medians.
template <class T> double g_memcpySeconds = -1;
// Negative until the matching reference benchmark has run. If a filter leaves that one out,
// timeMinMax omits the ratio instead of dividing by a meaningless time.
template <class T> double g_numpySeconds = -1;

template <class T> void BM_Memcpy(benchmark::State& state) {
    const auto& v = volume<T>();
    const auto bytes = static_cast<std::size_t>(v->size()) * sizeof(T);
    Buffer dst(bytes, Buffer::Uninitialized{});
    std::memset(dst.mutableData(), 0, bytes);  // its pages in place before timing
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(dst.mutableData(), v->template origin<T>(), bytes);
        // Makes the compiler treat the copied bytes as observed; nothing reads dst, so the memcpy
        // could otherwise be optimised away.
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(times.back());
    }
    g_memcpySeconds<T> = median(times);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

template <class T> void BM_NumpyNanMinMax(benchmark::State& state) {
    const double seconds = numpyReferenceSeconds("nanminmax", dtypeName(dtypeOf<T>()), kShape);
    // Returning here leaves g_numpySeconds negative, so the later results simply lack "x_numpy".
    if (seconds < 0) {
        state.SkipWithError("NumPy is not available");
        return;
    }
    g_numpySeconds<T> = seconds;
    // Nothing is measured in this loop: it reports the time obtained above, which is why one
    // iteration is registered.
    for (auto _ : state) state.SetIterationTime(seconds);
    state.SetBytesProcessed(state.iterations() * kShape[0] * kShape[1] * kShape[2] * static_cast<std::int64_t>(sizeof(T)));
}

template <class T> void timeMinMax(benchmark::State& state, const ArrayPtr& v) {
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(nanMinMax(*v));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(times.back());
    }
    const double typical = median(times);
    state.SetBytesProcessed(state.iterations() * v->size() * static_cast<std::int64_t>(sizeof(T)));
    state.counters["median_ms"] = typical * 1e3;
    if (g_memcpySeconds<T> > 0) state.counters["x_memcpy"] = typical / g_memcpySeconds<T>;
    if (g_numpySeconds<T> > 0) state.counters["x_numpy"] = typical / g_numpySeconds<T>;
}

template <class T> void BM_NanMinMax(benchmark::State& state) { timeMinMax<T>(state, volume<T>()); }

// Swaps the last two axes and flips the last one. The element count is unchanged, so the
// references taken on the plain volume still apply.
template <class T> void BM_NanMinMaxFlippedView(benchmark::State& state) {
    timeMinMax<T>(state, volume<T>()->transpose({0, 2, 1})->flip(2));
}

}  // namespace

// The references first: nanMinMax reports its time against them.
BENCHMARK(BM_Memcpy<std::uint16_t>)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<float>)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumpyNanMinMax<std::uint16_t>)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumpyNanMinMax<float>)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanMinMax<std::uint16_t>)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanMinMax<float>)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanMinMaxFlippedView<std::uint16_t>)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
