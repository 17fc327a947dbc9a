#pragma once
// Grey-level scaling of arrays into 0..1 (DataProcessing.mat2gray).

#include "qorvex/core/ndarray.h"

namespace qorvex {

// A float64 array of a's shape rising linearly from 0 at `low` to 1 at
// `high`, clipped to 0..1. NaN becomes 0. An empty window (low == high) is a
// step: values at or above it give 1, others 0. A window with low > high is
// computed as given (an inverted image), then clipped.
ArrayPtr mat2gray(const ArrayPtr& a, double low, double high);
// The same with a's own NaN-ignoring minimum and maximum as the window; an
// array without a number gives zeros.
ArrayPtr mat2gray(const ArrayPtr& a);

}  // namespace qorvex
