#pragma once
// Whole-image kernels: array values through display levels to 8-bit values,
// then through a colour table to a QImage.
//
// A value v with levels [low, high] becomes the byte
//     floor((v - low) * 256 / (high - low)), clipped to 0..255,
// so the window is cut into 256 bins of equal width and an 8-bit image shown
// with levels [0, 255] keeps its values. NaN becomes 0. An inverted window
// (high < low) gives the inverted ramp; an empty one (high == low) gives 255
// above the level and 0 at or below it.

#include "qorvex/core/ndarray.h"

#include <QImage>
#include <QRgb>
#include <QVector>

#include <cstdint>

namespace qorvex::plot {

struct Levels {
    double low = 0.0;
    double high = 255.0;
    bool operator==(const Levels&) const = default;
};

// The byte of one value (the rule above).
std::uint8_t levelByte(double v, const Levels& levels);

// Levels from the data: its NaN-aware minimum and maximum; [0, 1] when the
// array is empty, all NaN, or the minimum or maximum is not finite; [min,
// min + 1] when the maximum does not exceed the minimum.
Levels dataLevels(const NdArray& a);

// A 2-D array (rows x columns) of any element type to an Indexed8 image
// whose colour table is `table` (256 entries). Empty arrays give a null image.
QImage toIndexed8(const NdArray& a, const Levels& levels, const QVector<QRgb>& table);

// A rows x columns x 3 or x 4 array to an RGB888 or RGBA8888 image, every
// channel through the levels (no table).
QImage toColorImage(const NdArray& a, const Levels& levels);

// The 256-entry grey table (entry i = (i, i, i)).
const QVector<QRgb>& greyTable();

}  // namespace qorvex::plot
