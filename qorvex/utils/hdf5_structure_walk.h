#pragma once
// The walk of the HDF5 structure check program: every object the readers may
// reach, with the metadata libhdf5 parses for it, and a check of each
// version 1 object header against its own sizes.

#include <hdf5.h>

#include <cstdint>
#include <optional>

namespace qorvex::fileio::hdf5check {

// Walks the whole structure of the open HDF5 file `file` (whose bytes `fd`
// reads) from its root group: every object reachable through hard links or
// object references, with its header, attributes and their values, and for
// datasets their type, extents, creation properties, chunk index and small
// non-numeric values. Returns the file offset of the first damaged version 1
// object header met, or none.
std::optional<std::uint64_t> walkStructure(hid_t file, int fd);

}  // namespace qorvex::fileio::hdf5check
