#include "qorvex/core/array_stats.h"

#include <cmath>

namespace qorvex {

namespace {

template <class T> struct Accumulator {
    T lo{}, hi{};
    bool found = false;

    void run(const T* p, std::int64_t stride, std::int64_t n) {
        std::int64_t i = 0;
        if constexpr (std::is_floating_point_v<T>) {
            if (!found) {
                for (; i < n && std::isnan(p[i * stride]); ++i) {}
                if (i == n) return;
                lo = hi = p[i * stride];
                found = true;
            }
        } else if (!found && n > 0) {
            lo = hi = p[0];
            found = true;
        }
        T l = lo, h = hi;
        if (stride == 1) {
            // NaN compares false both ways, so it never replaces a bound.
            for (; i < n; ++i) {
                const T v = p[i];
                l = v < l ? v : l;
                h = v > h ? v : h;
            }
        } else {
            for (; i < n; ++i) {
                const T v = p[i * stride];
                l = v < l ? v : l;
                h = v > h ? v : h;
            }
        }
        lo = l;
        hi = h;
    }
};

}  // namespace

MinMax nanMinMax(const NdArray& a) {
    return visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        Accumulator<T> acc;
        forEachRun<T>(a, [&](const T* p, std::int64_t stride, std::int64_t n) { acc.run(p, stride, n); });
        MinMax r;
        r.found = acc.found;
        if (acc.found) {
            r.min = static_cast<double>(acc.lo);
            r.max = static_cast<double>(acc.hi);
        }
        return r;
    });
}

}  // namespace qorvex
