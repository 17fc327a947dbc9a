#pragma once
// Conversions between host values and Python objects, for callers that do
// not use pybind11 themselves. Each call takes the GIL.
//
// Python to host: None, bool, int (int64 range), float, str, list and tuple,
// dict with text keys, NumPy scalars and NumPy arrays of bool, (u)int8..64,
// float32 and float64. An array in native byte order whose data is aligned
// is not copied: the host array views NumPy's memory with NumPy's strides
// and keeps the NumPy array alive; NumPy's array is made read-only, since
// host arrays never change. Other arrays are copied. Anything else (complex
// or text arrays, sets, objects, bytes, nesting past 64 levels, more than
// kMaxValueNodes values, arrays past FileIO::readSizeCap bytes) fails with a
// ConversionError naming where in the object it sits ("result['curves']['ILM']").
//
// Host to Python: arrays become read-only NumPy arrays on the host's memory
// (no copy), dictionaries keep their key order.

#include "qorvex/core/errors.h"
#include "qorvex/core/value.h"
#include "qorvex/python/runtime.h"

namespace qorvex::python {

class ConversionError : public ValueError {
public:
    using ValueError::ValueError;
};

inline constexpr int kMaxValueDepth = 64;
inline constexpr std::int64_t kMaxValueNodes = std::int64_t{1} << 24;

Value toValue(const PyHandle& object);
PyHandle toPythonHandle(const Value& value);

}  // namespace qorvex::python
