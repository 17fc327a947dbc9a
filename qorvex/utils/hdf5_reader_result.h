#pragma once
// The values the reader process sends, made host values (not part of
// the API): every array is checked (type, shape, FileIO::readSizeCap, place
// in its shared memory) before it is used.

#include "qorvex/core/ndarray.h"
#include "qorvex/core/value.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <vector>

namespace qorvex::fileio::reader {

// The descriptors received from the reader, and their shared memory mapped
// (each once, sealed and within the size cap, checked).
class ReceivedMemory {
public:
    ReceivedMemory() = default;
    ~ReceivedMemory();
    ReceivedMemory(const ReceivedMemory&) = delete;
    ReceivedMemory& operator=(const ReceivedMemory&) = delete;

    void add(int fd) { m_fds.push_back(fd); }
    // The memory behind descriptor `index`. Throws ValueError.
    std::shared_ptr<const Buffer> mapping(std::size_t index);

private:
    std::vector<int> m_fds;
    std::map<std::size_t, std::shared_ptr<const Buffer>> m_mapped;
    std::int64_t m_total = 0;
};

// An array described as in hdf5_reader_channel.h. Throws ValueError.
ArrayPtr decodeArray(const nlohmann::json& a, ReceivedMemory& memory, std::int64_t& total);

// A value as encodeValue wrote it. Throws ValueError.
Value decodeValue(const nlohmann::json& v, ReceivedMemory& memory);

}  // namespace qorvex::fileio::reader
