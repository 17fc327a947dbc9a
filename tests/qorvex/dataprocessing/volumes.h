#pragma once
// Small volumes for the DataProcessing tests.

#include "qorvex/core/ndarray.h"

#include <cstdint>
#include <random>

namespace dptest {

// Random voxels in 1..100 (never 0, so vacated rows can be told apart).
template <class T> qorvex::ArrayPtr randomVolume(std::int64_t f, std::int64_t r, std::int64_t a, unsigned seed = 1) {
    qorvex::ArrayBuilder b(qorvex::dtypeOf<T>(), {f, r, a});
    std::mt19937 rng(seed);
    T* p = b.data<T>();
    for (std::int64_t i = 0; i < b.size(); ++i) {
        if constexpr (std::is_same_v<T, bool>) p[i] = true;
        else p[i] = static_cast<T>(1 + rng() % 100);
    }
    return std::move(b).finish();
}

// Frames x A-scans of doubles from a function of (frame, A-scan).
template <class F> qorvex::ArrayPtr curveOf(std::int64_t frames, std::int64_t ascans, F&& fn) {
    qorvex::ArrayBuilder b(qorvex::DType::Float64, {frames, ascans});
    double* p = b.data<double>();
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t a = 0; a < ascans; ++a) p[f * ascans + a] = fn(f, a);
    return std::move(b).finish();
}

inline double at(const qorvex::ArrayPtr& a, std::int64_t i, std::int64_t j) { return a->valueAt(std::array<std::int64_t, 2>{i, j}); }
inline double at(const qorvex::ArrayPtr& a, std::int64_t i, std::int64_t j, std::int64_t k) {
    return a->valueAt(std::array<std::int64_t, 3>{i, j, k});
}

}  // namespace dptest
