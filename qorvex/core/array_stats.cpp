#include "qorvex/core/array_stats.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qorvex {

namespace {

// Several independent lanes let the compiler keep the running bounds in
// vector registers. `v < lo ? v : lo` keeps the bound when v is NaN.
template <class T> struct Accumulator {
    static constexpr int kLanes = 64 / sizeof(T) > 1 ? static_cast<int>(64 / sizeof(T)) : 2;
    T lo[kLanes];
    T hi[kLanes];
    bool found = false;

    void seed(T v) {
        std::fill(std::begin(lo), std::end(lo), v);
        std::fill(std::begin(hi), std::end(hi), v);
        found = true;
    }

    void run(const T* p, std::int64_t stride, std::int64_t n) {
        std::int64_t i = 0;
        if (!found) {
            if constexpr (std::is_floating_point_v<T>)
                for (; i < n && std::isnan(p[i * stride]); ++i) {}
            if (i == n) return;
            seed(p[i * stride]);
        }
        if (stride == 1) {
            for (; i + kLanes <= n; i += kLanes)
                for (int k = 0; k < kLanes; ++k) {
                    const T v = p[i + k];
                    lo[k] = v < lo[k] ? v : lo[k];
                    hi[k] = v > hi[k] ? v : hi[k];
                }
        }
        for (; i < n; ++i) {
            const T v = p[i * stride];
            lo[0] = v < lo[0] ? v : lo[0];
            hi[0] = v > hi[0] ? v : hi[0];
        }
    }

    T min() const { return *std::min_element(std::begin(lo), std::end(lo)); }
    T max() const { return *std::max_element(std::begin(hi), std::end(hi)); }
};

}  // namespace

MinMax nanMinMax(const NdArray& a) {
    return visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        Accumulator<T> acc;
        forEachRun<T>(*a.memoryOrder(), [&](const T* p, std::int64_t stride, std::int64_t n) { acc.run(p, stride, n); });
        MinMax r;
        r.found = acc.found;
        if (acc.found) {
            r.min = static_cast<double>(acc.min());
            r.max = static_cast<double>(acc.max());
        }
        return r;
    });
}

bool hasNonFinite(const NdArray& a) {
    if (!isFloating(a.dtype())) return false;
    bool found = false;
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_floating_point_v<T>) {
            forEachRun<T>(*a.memoryOrder(), [&](const T* p, std::int64_t stride, std::int64_t n) {
                // x - x is NaN exactly for NaN and the infinities.
                T acc = 0;
                for (std::int64_t i = 0; i < n; ++i) acc += p[i * stride] - p[i * stride];
                found = found || acc != acc;
            });
        }
    });
    return found;
}

ArrayPtr replaceNonFinite(const NdArray& a, double value) {
    ArrayPtr out = a.copy();
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_floating_point_v<T>) {
            // The copy is ours alone until it is handed out.
            T* p = const_cast<T*>(out->origin<T>());
            const T v = static_cast<T>(value);
            for (std::int64_t i = 0, n = out->size(); i < n; ++i)
                if (!std::isfinite(p[i])) p[i] = v;
        }
    });
    return out;
}

}  // namespace qorvex
