#pragma once
// The pixel work of one B-frame view: cutting a frame or a slow-scan section
// out of a volume (views, never copies), scaling it to grey bytes through a
// contrast window, and colouring an OCTA frame into a translucent overlay.
//
// Volumes are (frames, depth rows, A-scans). Every index is checked: a cut
// outside the volume gives no image (null), never a read outside the array.
// The images are what the plot's image items show with the levels [0, 255]:
// grey images are rows x columns uint8, overlays rows x columns x 4 uint8
// (red, green, blue, alpha).

#include "qorvex/core/ndarray.h"
#include "qorvex/render/display_levels.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qorvex::render {

// Frame `frame` of a 3-D volume: depth rows x A-scans. Null when the volume
// is null or not 3-D, or the frame lies outside it.
ArrayPtr frameSlice(const ArrayPtr& volume, std::int64_t frame);
// The slow-scan section at A-scan `ascan` across all frames, depth rows x
// frames (volume[:, :, ascan] transposed). Null when the volume is null or
// not 3-D, or the A-scan lies outside it.
ArrayPtr slowScanSlice(const ArrayPtr& volume, std::int64_t ascan);

// The grey image of a 2-D slice through `window`: a new contiguous uint8
// array of the slice's shape. Throws ValueError unless the slice is 2-D.
ArrayPtr grayImage(const NdArray& slice, const Window& window);

// The colours of an OCTA overlay: one (red, green, blue) per grey level.
struct OverlayColors {
    std::array<std::array<std::uint8_t, 3>, 256> rgb{};
};
using OverlayColorsPtr = std::shared_ptr<const OverlayColors>;

// The overlay colours of a colour map's lookup table (256 rows of 3 or 4
// uint8 columns): the first three columns of every row, whatever follows.
// Throws ValueError for any other table.
OverlayColorsPtr overlayColors(const NdArray& lookupTable);

// The OCTA overlay of a 2-D slice: each pixel's grey byte g through `window`
// becomes (rgb[g], g), so the top of the window is opaque in the colour of
// the table's last row and the bottom transparent. A new contiguous rows x
// columns x 4 uint8 array. Throws ValueError unless the slice is 2-D.
ArrayPtr overlayImage(const NdArray& slice, const Window& window, const OverlayColors& colors);

}  // namespace qorvex::render
