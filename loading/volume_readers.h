#pragma once
// The built-in volume readers and the clean-up every loaded volume goes
// through. Free functions without state: any thread may call them (the
// volume-load job calls them on its worker thread, the workspace sources on
// the GUI thread).

#include "qorvex/core/array_stats.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/utils/fileIO.h"

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

namespace strataview::loading {

using qorvex::ArrayPtr;
using Range = std::array<double, 2>;

// A volume as a reader gives it, and when the reader could find it while it
// read, summarizeFinite(*volume, 1), which cleanVolume then need not find.
struct ReadVolume {
    ReadVolume(ArrayPtr read = nullptr) : volume(std::move(read)) {}
    ReadVolume(std::nullptr_t) {}
    ReadVolume(ArrayPtr read, std::optional<qorvex::FiniteSummary> known)
        : volume(std::move(read)), summary(std::move(known)) {}

    ArrayPtr volume;
    std::optional<qorvex::FiniteSummary> summary;
};

// The OCT reader: picks the FileIO reader by the lower-cased extension
// (".foct"/".oct", ".dcm", ".ioct", ".mat", ".tif"/".tiff"). None for a path
// that is not an existing regular file and for other extensions (".img"
// among them). A 2-D DICOM image gets a leading frame axis; a TIFF stack
// comes as its grey volume, cleaned by the caller like every other volume
// (cleanVolume or sanitizeFloatVolume), which counts what it replaces.
// Reader errors reach the caller. TIFF stacks and v7.3 MAT volumes come
// with their summary, found while the file was read.
ReadVolume readOCTVolume(const QString& path, const qorvex::ProgressCallback& progress = {});
// The OCTA reader: ".ssada", ".dcm", ".octa", ".mat", ".tif"/".tiff".
ReadVolume readOCTAVolume(const QString& path, const qorvex::ProgressCallback& progress = {});
// The volumes of readOCTVolume and readOCTAVolume alone.
ArrayPtr loadOCTFile(const QString& path, const qorvex::ProgressCallback& progress = {});
ArrayPtr loadOCTAFile(const QString& path, const qorvex::ProgressCallback& progress = {});
// A TIFF stack as a cleaned grey volume, or none.
ArrayPtr loadTiffVolume(const QString& path, const qorvex::ProgressCallback& progress = {});

// Grey volume of an image: 2-D (R, C) -> (1, R, C) view; 3-D whose last axis
// is 3 or 4 and shorter than both others -> one colour page (1, R, C);
// other 3-D unchanged; 4-D (N, R, C, channels) -> grey stack (N, R, C);
// other ranks none. grey = 0.299 c0 + 0.587 c1 + 0.114 c2 in float32, cut
// back to the input's element type. A colour stack with fewer than three
// channels throws ValueError.
ArrayPtr asGrayscaleVolume(const ArrayPtr& image);

// Floating-point clean-up: a finite volume comes back as the same array;
// otherwise a new array in which NaN becomes 0, a positive infinity the
// largest finite value and a negative infinity the smallest, so that one bad
// value does not hide the others; a volume without any finite value becomes
// all zeros. `replaced` gets the number of values replaced. Integer, bool
// and empty arrays come back unchanged.
ArrayPtr sanitizeFloatVolume(const ArrayPtr& data, std::int64_t* replaced = nullptr);

// [nan-min, nan-max]; [0, 1] for none, empty, all-NaN or an infinite end;
// [lo, lo + 1] when max <= min.
Range dataIntensityRange(const ArrayPtr& data);

// A loaded volume made ready for the window, and what one pass over it
// found: its finite range and the depth profile of the automatic region of
// interest (summarizeFinite along axis 1), both of `volume`.
struct CleanVolume {
    ArrayPtr volume;
    qorvex::FiniteSummary summary;
    std::int64_t replaced = 0;  // non-finite values replaced (sanitizeFloatVolume)
    Range range() const;        // dataIntensityRange(volume)
};
// A 3-D numeric volume through sanitizeFloatVolume; a finite volume costs one
// pass, none when `known` is its summary, and comes back as the same array.
CleanVolume cleanVolume(const ArrayPtr& volume, std::optional<qorvex::FiniteSummary> known = std::nullopt);

// Why `volume` cannot be installed as a volume (none, not 3-D, an empty
// axis, boolean elements), or an empty text when it can.
QString volumeProblem(const ArrayPtr& volume);

}  // namespace strataview::loading
