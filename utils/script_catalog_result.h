#pragma once
// A loader's result as the loader process sends it (private to
// script_catalog): JSON where a dictionary is {"dict": [[key, value], ...]},
// a non-finite float {"float": "nan"}, and an array {"array": {"dtype",
// "shape", "offset"}}, a C-ordered array at that byte offset of the shared
// block that came with the reply.

#include "utils/script_worker.h"

#include "qorvex/core/value.h"

namespace script_catalog::detail {

// The value, its arrays copied into host arrays from `block` (sealed
// against writing and shrinking, `size` bytes). Throws
// qorvex::ValueError, naming where in the result the fault is, for an array
// of an unknown type, a shape past the size cap (FileIO::readSizeCap), an
// array outside the block, or a block that could still change.
qorvex::Value decodeResult(const nlohmann::json& value, const UniqueFd& block, std::int64_t size);

}  // namespace script_catalog::detail
