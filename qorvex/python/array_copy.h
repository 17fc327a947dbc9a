#pragma once
// C-order copies of strided arrays, fast for any layout: rows are copied
// whole when the last axis is contiguous, otherwise in tiles between the
// source's fastest axis and the last axis; both on several threads.

#include "qorvex/core/ndarray.h"
#include "qorvex/core/value.h"

namespace qorvex::python {

// Writes the elements of `array` in C order to `out` (size() * itemSize()
// bytes).
void copyToCOrder(const NdArray& array, void* out);
// `array` itself when it is C-contiguous, else a C-contiguous copy.
ArrayPtr contiguousArray(const ArrayPtr& array);
// Every array inside `value` made C-contiguous.
void makeArraysContiguous(Value& value);

}  // namespace qorvex::python
