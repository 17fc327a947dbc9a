#include "qorvex/core/array_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qorvex {

namespace {

// Running bounds in 16-byte vectors (GCC vector extensions, SSE2 on x86-64),
// four at a time for independent chains. `v < lo ? v : lo` keeps the bound
// when v is NaN, so once the bounds are seeded with a number NaN never enters.
template <class T> struct Bounds {
    using V [[gnu::vector_size(16)]] = T;
    static constexpr std::int64_t kLanes = 16 / sizeof(T);
    static constexpr int kChains = 4;
    T lo = 0, hi = 0;
    bool found = false;

    // Elements p[0], p[stride], ... p[(n - 1) * stride].
    void run(const T* p, std::int64_t stride, std::int64_t n) {
        std::int64_t i = 0;
        if (!found) {
            if constexpr (std::is_floating_point_v<T>)
                for (; i < n && std::isnan(p[i * stride]); ++i) {}
            if (i == n) return;
            lo = hi = p[i * stride];
            found = true;
        }
        if (stride == 1 && n - i >= kChains * kLanes) {
            const V seed = V{} + lo;
            V vlo[kChains] = {seed, seed, seed, seed}, vhi[kChains] = {seed, seed, seed, seed};
            for (; i + kChains * kLanes <= n; i += kChains * kLanes)
                for (int c = 0; c < kChains; ++c) {
                    V v;
                    std::memcpy(&v, p + i + c * kLanes, sizeof v);
                    vlo[c] = v < vlo[c] ? v : vlo[c];
                    vhi[c] = v > vhi[c] ? v : vhi[c];
                }
            for (int c = 0; c < kChains; ++c)
                for (std::int64_t k = 0; k < kLanes; ++k) {
                    lo = vlo[c][k] < lo ? vlo[c][k] : lo;
                    hi = vhi[c][k] > hi ? vhi[c][k] : hi;
                }
        }
        for (; i < n; ++i) {
            const T v = p[i * stride];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    }
};

}  // namespace

MinMax nanMinMax(const NdArray& a) {
    return visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        MinMax r;
        if constexpr (std::is_same_v<T, bool>) {
            bool lo = true, hi = false;
            forEachRun<T>(*a.memoryOrder(), [&](const T* p, std::int64_t stride, std::int64_t n) {
                for (std::int64_t i = 0; i < n; ++i) {
                    lo = lo && p[i * stride];
                    hi = hi || p[i * stride];
                }
                r.found = r.found || n > 0;
            });
            r.min = lo;
            r.max = hi;
        } else {
            Bounds<T> acc;
            forEachRun<T>(*a.memoryOrder(), [&](const T* p, std::int64_t stride, std::int64_t n) {
                acc.run(p, stride, n);
            });
            r.found = acc.found;
            if (acc.found) {
                r.min = static_cast<double>(acc.lo);
                r.max = static_cast<double>(acc.hi);
            }
        }
        if (!r.found) r.min = r.max = 0.0;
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
