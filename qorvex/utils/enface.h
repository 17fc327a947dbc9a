#pragma once
// En-face maps of a volume (frames, depth rows, A-scans): the row maps of a
// slab between two weighted boundary blends, the projection of the slab
// between two row maps, the depth map of one boundary, and the square
// nearest-neighbour stretch of an en-face image.
//
// Curves are frames x A-scans arrays of depth rows (any numeric type). A
// curve value that is not finite counts as row 0 in the row maps and as a
// gap (NaN) in the depth maps.

#include "qorvex/core/ndarray.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qorvex::enface {

enum class Projection { Mean, Maximum };
// "Mean" or "Maximum"; none for other names.
std::optional<Projection> projectionFromName(const QString& name);

// One boundary of a blend, multiplied by `weight`.
struct SlabTerm {
    ArrayPtr curve;
    double weight = 1.0;
};

// Row maps of a slab: int32, frames x A-scans, contiguous, each value in
// [0, nrows - 1], top <= bottom everywhere.
struct RowMaps {
    ArrayPtr top, bottom;
};

// The row maps between the blends `top` and `bottom` (sums of weighted
// curves, in the listed order). When any value of either sum is above 1,
// `offsets` (frames x A-scans, or null for 0) is added to both. Both maps are
// clipped to [0, nrows - 1] and cut to whole rows; then, where top < bottom,
// top moves one row up (the row above the boundary), and where the two touch
// or cross, top takes bottom's row and bottom the row below (both clipped
// again). Throws ValueError for an empty blend, curves or offsets of
// different shapes, or nrows < 1.
RowMaps slabRowMaps(const std::vector<SlabTerm>& top, const std::vector<SlabTerm>& bottom, std::int64_t nrows,
                    const ArrayPtr& offsets);

// The slab projection of a volume: float32 frames x A-scans, per A-scan the
// mean or the maximum of the rows from top to bottom, both included. Maps are
// clipped to the volume's rows and taken in order (a top below its bottom
// projects the same rows). NaN voxels are left out of a maximum. Throws
// ValueError for a volume that is not 3-D or maps that are not numeric
// frames x A-scans arrays of it.
ArrayPtr projectSlab(const ArrayPtr& volume, const ArrayPtr& top, const ArrayPtr& bottom, Projection kind);

// float32 of the same shape scaled to 0..255 by the array's NaN-aware minimum
// and maximum; NaN stays NaN; a constant array (or one without a finite
// range) gives zeros.
ArrayPtr scaleTo255(const ArrayPtr& array);

// generate_enface_image with a memory: a projection asked again for the same
// volume object and kind recomputes only the frames whose row maps changed
// (a boundary edit touches one frame), and nothing for a redraw that changed
// neither (a level step). Holds the volume weakly. Not thread-safe.
class SlabProjector {
public:
    // scaleTo255(projectSlab(volume, top, bottom, kind)), sharing the work
    // of the previous call where it can.
    ArrayPtr project(const ArrayPtr& volume, const ArrayPtr& top, const ArrayPtr& bottom, Projection kind);
    // Frames computed by the last project() call (all of them for a fresh one).
    std::int64_t lastComputedFrames() const { return m_lastComputed; }
    void reset();

private:
    std::weak_ptr<const NdArray> m_volume;
    std::uint64_t m_serial = 0;
    Projection m_kind = Projection::Mean;
    std::vector<std::int32_t> m_lo, m_hi;  // rows taken per A-scan
    std::vector<float> m_raw;              // the unscaled projection
    ArrayPtr m_result;
    std::int64_t m_lastComputed = 0;
};

// Depth map of a boundary as heights: float64 frames x A-scans,
// n0 - (curve + offset) when any finite value of the curve is above 1, else
// n0 - curve. Non-finite values give NaN. `offset` null means 0.
ArrayPtr heightMap(const ArrayPtr& curve, double n0, const ArrayPtr& offset);

// The en-face picture of a boundary: the height map scaled to 0..255 by its
// NaN-aware range (float32), 255 where the boundary lies shallowest.
ArrayPtr layerImage(const ArrayPtr& curve, double n0, const ArrayPtr& offset);

// The source index (of n) that pixel `pixel` (clipped into 0 .. side - 1)
// of a stretch to `side` pixels shows: the one under the pixel's centre,
// floor((pixel + 0.5) * n / side). Every source then fills a full run of
// pixels, the first and the last alike. n and side at least 1.
std::int64_t squareSource(std::int64_t pixel, std::int64_t n, std::int64_t side);

// squareSource of every pixel 0 .. side - 1. n and side at least 1.
std::vector<std::int64_t> squareIndices(std::int64_t n, std::int64_t side);

// A 2-D or 3-D array stretched on its first two axes to a square of side
// max(h, w) by nearest neighbour (squareIndices per axis; a third axis is
// carried whole), as a new contiguous array of its element type. The array
// itself comes back when it is not 2-D or 3-D, already square, or has an
// empty first or second axis.
ArrayPtr nearestSquareUpsample(const ArrayPtr& image);

}  // namespace qorvex::enface
