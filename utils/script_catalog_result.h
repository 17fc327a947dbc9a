#pragma once
// A loader's result as the loader process sends it (private to
// script_catalog): JSON where a dictionary is {"dict": [[key, value], ...]},
// a non-finite float {"float": "nan"}, and an array {"array": {"dtype",
// "shape", "address"}}, a C-ordered array in native byte order at that
// address in the loader process, which holds it until its next request;
// "release": true when the process gives back the parts of the array it is
// told were taken.

#include "qorvex/core/value.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>

#include <sys/types.h>

namespace script_catalog::detail {

// Where a result's arrays are: the loader process (a child of this process
// that waits for its next request), and how to tell it that a range of its
// memory was copied (never called by two threads at once).
struct LoaderMemory {
    pid_t pid = -1;
    std::function<void(std::uint64_t address, std::int64_t bytes)> taken;
};

// The value, its arrays copied into host arrays out of the loader's memory.
// Throws qorvex::ValueError, naming where in the result the fault is, for
// an array of an unknown type, a shape past the size cap
// (FileIO::readSizeCap), checked before anything is allocated, or an array
// that cannot be read at the address given.
qorvex::Value decodeResult(const nlohmann::json& value, const LoaderMemory& loader);

}  // namespace script_catalog::detail
