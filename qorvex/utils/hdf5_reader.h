#pragma once
// Every file is parsed in a process of its own, the program
// strataview-file-read (hdf5_reader_main.cpp, installed beside this library):
// HDF5 files (MAT v7.3, qvd, image bundles), MAT v5, TIFF, DICOM and JSON
// files alike. A damaged file can crash a parsing library, make it loop or
// allocate without bound, and no check made beforehand covers everything
// such a library touches. For an HDF5 file the reader walks the file's
// structure first. It reads what was asked with the in-process readers
// (hdf5_in_process.h, file_decoders.h) and hands the value back (hdf5_reader_channel.h): its
// large arrays are placed in shared memory while they are read and mapped
// here as they are, the size of each checked first (against its shape and
// type and FileIO::readSizeCap), so they are never copied. A crash, a hang
// (past a time that grows with the file's size), a read past the reader's
// memory bound (sized from what the file can hold) or a result that does
// not add up is a refusal naming the file and the reason; nothing of this
// process is touched. A reader stopped by a signal from outside says
// nothing of the file: the read is made once more, then refused as "the
// reader was stopped (signal N)". A cancelled job
// (workers::currentJobCancelled) ends the reader at once. No reader
// outlives this process, and none leaves a file behind.
// The program is started afresh (posix_spawn), not forked from this process.
// Not part of the API; the caller need not hold fileio::hdf5Mutex().

#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"

#include <QStringList>

namespace qorvex::fileio {

// Runs `operation` (hdf5_reader_main.cpp says which there are) with the
// `arguments` that follow the file in the reader on the file `path` and
// returns the value it read; the reader's own refusals come back as the
// HostError or ValueError it raised. `progress` hears the reader's progress;
// `partRead`, for a volume read, gets the volume in blocks, each a view
// (d0, rows, planes) on the result as soon as the block is in place, from
// several threads at once; the call returns after the last of them. A
// volume stored as is comes back as where its bytes lie, and those are read
// here, with no library parsing anything (stored_bytes.h; partRead then gets
// the blocks (planes, rows, d0) of a MAT volume, or the pages of a grey TIFF
// stack, as they are read).
Value readInReaderProcess(const QString& path, const char* operation, const QStringList& arguments = {},
                          const ProgressCallback& progress = {}, const PartCallback& partRead = {});

}  // namespace qorvex::fileio
