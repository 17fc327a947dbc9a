#pragma once
// What the HDF5 structure check program (hdf5_check_main.cpp) tells the
// process that started it: one Report, written whole to the descriptor
// kReportFd it inherits.

#include "qorvex/utils/child_spawn.h"

#include <sys/resource.h>

#include <cstdint>

namespace qorvex::fileio::hdf5check {

// The descriptor the report is written to.
constexpr int kReportFd = kChildChannelFd;

// What the walk may add to the program's address space: far more than the
// metadata of any real file needs.
constexpr rlim_t kMemoryAllowance = rlim_t{512} << 20;

enum Verdict : char { Sound = 'S', OutOfMemory = 'M', DamagedHeader = 'H' };

struct Report {
    char verdict;
    std::uint64_t offset;  // of a damaged header in the file
};

}  // namespace qorvex::fileio::hdf5check
