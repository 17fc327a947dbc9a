#pragma once
// What shape of volume the window's views can show: every source of a
// volume (Load Data, loader scripts, drops, the workspace) asks before the
// volume is installed, and the window's state asks again as it takes one.

#include "qorvex/core/ndarray.h"

#include <QString>

namespace strataview {

// The longest axis the views show. A view's display buffers are a few
// times its image, and the en-face image is stretched to a square of its
// longer side: with every axis at most 4096, no view's image is past
// 4096 x 4096 pixels, whatever the volume's proportions.
constexpr std::int64_t kMaxViewSide = 4096;

// Why the views cannot show a 3-D volume of this shape (frames, rows,
// A-scans): fewer than 2 rows or A-scans, or an axis past kMaxViewSide;
// empty when they can.
QString volumeViewProblem(const qorvex::Shape& shape);

}  // namespace strataview
