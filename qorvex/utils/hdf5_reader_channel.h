#pragma once
// What the reader process (hdf5_reader_main.cpp) and the process that
// started it (hdf5_reader.h) say to each other over a unix stream socket
// (not part of the API). Each frame is a header, then a CBOR payload;
// descriptors travel with the header. A value is CBOR where a dictionary is
// {"dict": [[key, value], ...]} and an array {"array": {"dtype", "shape",
// "bytes"}} with its C-order bytes, or, for an array in shared memory,
// {"array": {"dtype", "shape", "strides", "offset", "memory"}}, "memory"
// counting the descriptors received so far from 0.

#include "qorvex/core/value.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace qorvex::fileio::reader {

enum Frame : char {
    Descriptors = 'D',  // descriptors only, ahead of the frame that names them
    Progress = 'P',     // {"percent", "text"}
    Volume = 'V',       // {"memory", "dtype", "shape"}: the volume being read, in shared memory
    Placed = 'W',       // {"plane", "planes", "row", "rows"}: a block of the volume is in place
    StoredAsIs = 'S',   // {"name", "offset", "dtype", "shape"}: the volume is stored as is there, for the caller to read
    StoredRuns = 'L',   // {"dtype", "shape", "runs": [[offset, bytes]...]}: the stack's bytes lie there, for the caller to read
    Result = 'R',       // the value read
    Failure = 'F',      // {"kind": "value" or "host", "message"}
};

struct Header {
    char frame;
    std::uint32_t descriptors;
    std::uint64_t bytes;  // of the payload
};

// At most this many descriptors travel with one frame.
constexpr std::size_t kDescriptorsPerFrame = 250;

// The value as a payload; `memory` gives the index (in the payload) of the
// memfd of each array in shared memory.
nlohmann::json encodeValue(const Value& value, const std::function<std::size_t(int memfd)>& memory);

// Writes a whole frame to the socket `fd`; false when the socket is gone.
bool sendFrame(int fd, Frame frame, const nlohmann::json& payload, const std::vector<int>& descriptors = {});

}  // namespace qorvex::fileio::reader
