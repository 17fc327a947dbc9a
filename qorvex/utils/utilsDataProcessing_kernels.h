#pragma once
// Kernels shared by the DataProcessing sources (not installed).

#include "qorvex/core/ndarray.h"

#include <cstdint>
#include <vector>

namespace qorvex::dataprocessing {

// The volume as a 3-D array; throws ValueError naming `what` otherwise.
const NdArray& requireVolume(const ArrayPtr& volume, const char* what);

// An offset map as whole rows, frames x A-scans in C order, multiplied by
// `sign` and clamped to [-rows, rows] (a shift by the full height already
// empties an A-scan). Throws ValueError when the map is not a numeric
// frames x A-scans array or holds NaN.
std::vector<std::int32_t> wholeOffsets(const NdArray& offset, std::int64_t frames, std::int64_t ascans,
                                       std::int64_t rows, int sign);

// A contiguous array whose elements the caller writes, every one of them,
// through data() before finish(). Large arrays get transparent huge pages and
// skip the zero fill, which for whole volumes costs more than the kernels.
// out[f, r + offset[f, a], a] = volume[f, r, a]; other rows 0. A new
// contiguous array of the volume's element type.
ArrayPtr shiftAScans(const NdArray& volume, const std::vector<std::int32_t>& offset);

// Depth surfaces made from a reference boundary: frames x A-scans in C order,
// gaps of `reference` marked NaN; the reference holds at least one point.
// fittedSurface: per frame a least-squares parabola along the A-scans, fitted
// again without the points far from the first fit; frames with fewer than
// three distinct A-scans take a quadratic surface fitted to every point (a
// plane or a constant when too few points make the surface undetermined).
std::vector<double> fittedSurface(const std::vector<double>& reference, std::int64_t frames, std::int64_t ascans);
// filledSurface: the reference with its gaps filled by linear interpolation
// along the A-scans of each frame, then across frames for frames without any
// point; constant beyond the first and last point.
std::vector<double> filledSurface(const std::vector<double>& reference, std::int64_t frames, std::int64_t ascans);

}  // namespace qorvex::dataprocessing
