#pragma once
// A damaged HDF5 file can crash libhdf5, make it loop or make it allocate
// without bound while it parses the file's metadata (object headers,
// attribute messages, group and chunk indexes), long before any of our own
// checks could look at what it parsed. So before a reader opens such a file,
// the program strataview-hdf5-check (hdf5_check_main.cpp, installed beside
// this library) walks, in a process of its own, the whole structure the
// readers may touch; a program that crashes, runs out of its memory allowance
// or does not finish in time stands for a file the readers refuse. The walk also
// checks every version 1 object header (which carries no checksum) against
// its own sizes before libhdf5 reads its attributes: an attribute message
// declaring parts larger than itself sends libhdf5 reading past the header,
// which need not crash the program. The data itself is read afterwards in
// this process, parsed by the same library from the same metadata.
// The program is started afresh (posix_spawn), not forked from this process:
// nothing of this process's memory is shared with it or left copy-on-write,
// and the caller need not hold fileio::hdf5Mutex() for the check.
// Not part of the API.

#include <QString>

#include <optional>

namespace qorvex::fileio {

// Why the metadata of the HDF5 file `path` cannot be read safely, or none
// when the walk went through (also when the file is no HDF5 file at all or
// libhdf5 reports errors: the readers meet those themselves and say why).
std::optional<QString> hdf5StructureProblem(const QString& path);

}  // namespace qorvex::fileio
