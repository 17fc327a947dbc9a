/*
 * Maps an array's values linearly into 0..1 as float64; the one-argument form first finds the
 * window from the data and passes it on.
 */
#include "qorvex/utils/mat2gray.h"

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"

#include <cmath>

namespace qorvex {

ArrayPtr mat2gray(const ArrayPtr& a, double low, double high) {
    if (!a) throw ValueError(QStringLiteral("mat2gray needs an array"));
    ArrayBuilder out(DType::Float64, a->shape(), Buffer::Uninitialized{});
    double* dst = out.data<double>();
    const double span = high - low;
    visitDType(a->dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The output is filled in the order the runs arrive, so k must carry on across runs.
        std::int64_t k = 0;
        forEachRun<T>(*a, [&](const T* p, std::int64_t stride, std::int64_t n) {
            for (std::int64_t i = 0; i < n; ++i) {
                const double x = static_cast<double>(p[i * stride]);
                double g;
                if (std::isnan(x)) g = 0.0;
                else if (span == 0.0) g = x >= high ? 1.0 : 0.0;
                else g = (x - low) / span;
                // The isnan test catches windows with infinite ends, where inf / inf gives NaN.
                // With a window of 10 to 20, 15 gives 0.5 and 25 gives 1.5, clipped to 1.
                dst[k++] = g < 0.0 || std::isnan(g) ? 0.0 : (g > 1.0 ? 1.0 : g);
            }
        });
    });
    return std::move(out).finish();
}

ArrayPtr mat2gray(const ArrayPtr& a) {
    if (!a) throw ValueError(QStringLiteral("mat2gray needs an array"));
    const MinMax mm = nanMinMax(*a);
    if (!mm.found) return NdArray::zeros(DType::Float64, a->shape());
    return mat2gray(a, mm.min, mm.max);
}

}  // namespace qorvex
