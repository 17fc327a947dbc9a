#pragma once
// Reductions over whole arrays.

#include "qorvex/core/ndarray.h"

namespace qorvex {

struct MinMax {
    double min = 0.0;
    double max = 0.0;
    bool found = false;  // false for an empty array or one holding only NaN
};

// Minimum and maximum in one pass, NaN skipped (infinities count).
MinMax nanMinMax(const NdArray& a);

// True when a floating-point array holds NaN or an infinity (never for
// integer and bool arrays).
bool hasNonFinite(const NdArray& a);
// A new contiguous array with every NaN and infinity replaced by `value`.
ArrayPtr replaceNonFinite(const NdArray& a, double value);

}  // namespace qorvex
