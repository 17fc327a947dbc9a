#pragma once
// Contrast windows and grey levels of the B-frame views.
//
// A contrast window (low, high) is a pair of intensities in a volume's own
// units that maps onto black and white. The panel keeps a pair of fractions
// per colour bar; contrastWindow() places them on the volume's intensity
// range, taken from the display range stored beside the volume when that
// range is usable and from the data otherwise.
//
// The grey byte of a value v in the window (low, high) is
//     trunc(clip((v - low) / (high - low), 0, 1) * 255)
// computed in double precision: low gives 0, high gives 255, a grey value of
// 0.5 gives 127. It is defined for every window and value: NaN gives 0, an
// empty window (low == high) is a step (255 at and above it, 0 below), an
// inverted window (low > high) gives the inverted ramp, clipped the same way.

#include "qorvex/core/ndarray.h"

#include <cstdint>
#include <span>

namespace qorvex::render {

struct Window {
    double low = 0.0;
    double high = 255.0;
    bool operator==(const Window&) const = default;
};

// The window of the fractions (fractionLow, fractionHigh) on `data`.
// `storedRange` is the display range kept beside the volume (empty for none);
// it is used when it has exactly two entries, both finite, low < high, and
// high > 1.5 or the volume is floating-point. Otherwise the NaN-aware minimum
// and maximum of the data decide; an empty array gives (0, 1) without the
// fractions. An unusable data range (all NaN, constant, an infinite end)
// falls back on (0, the type's largest value) for integer volumes and on
// (low or 0, that + 1) for the others. The fractions are neither sorted nor
// clamped, so a window may come out inverted.
Window contrastWindow(const NdArray& data, std::span<const double> storedRange, double fractionLow,
                      double fractionHigh);

// The grey byte of one value (the rule above).
std::uint8_t grayByte(double v, const Window& window);

// The grey bytes of a 2-D array (rows x columns, any strides) written to
// `out`, row r starting at out + r * outRowStride. Throws ValueError unless
// `a` is 2-D.
void grayBytes2d(const NdArray& a, const Window& window, std::uint8_t* out, std::int64_t outRowStride);

// A new contiguous uint8 array of the shape of `a` (any rank) holding the
// grey bytes of its elements: the 8-bit display volume that image stacks are
// saved with. Frames are converted on several threads.
ArrayPtr grayVolume(const NdArray& a, const Window& window);

}  // namespace qorvex::render
