/*
 * Plain functions without shared state. squareStateOf stretches both axes to the longer one and
 * yields their scales, from which the read-out functions recover an axis's native count as side /
 * scale. shownIndex maps a pixel to the index it shows and indexCentre goes the other way, so both
 * must keep to the same pixel rule.
 */
#include "StrataPanel/enface_geometry.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/enface.h"

#include <algorithm>
#include <cmath>

namespace strata_enface {

namespace {

double scaleOr1(double scale) { return scale != 0.0 && std::isfinite(scale) ? scale : 1.0; }

// Rounding absorbs binary error: 0.29 * 100 comes out just below 29 and would truncate to 28.
long long hundredths(double v) { return std::llround(v * 100.0); }

}  // namespace

// For 300 frames and 500 A-scans the side is 500, a frame spans about 1.667 units and an A-scan
// 1.0.
SquareState squareStateOf(std::int64_t frames, std::int64_t ascans) {
    if (frames <= 0 || ascans <= 0) return {};
    const std::int64_t side = std::max(frames, ascans);
    return {static_cast<int>(side), static_cast<double>(side) / static_cast<double>(frames),
            static_cast<double>(side) / static_cast<double>(ascans)};
}

std::optional<double> correctedLowLevel(double low, double high) {
    if (hundredths(low) < hundredths(high)) return std::nullopt;
    return static_cast<double>(hundredths(high) - 1) / 100.0;
}

std::optional<double> correctedHighLevel(double low, double high) {
    if (hundredths(high) > hundredths(low)) return std::nullopt;
    return static_cast<double>(hundredths(low) + 1) / 100.0;
}

Line slowScanLine(int slowIdx, double ascanScale, std::optional<QSizeF> plotSize, int displaySide, bool transposed) {
    double width = 0, height = 0;
    if (!plotSize || plotSize->width() <= 1.0) {
        width = height = displaySide != 0 ? static_cast<double>(displaySide) : 1.0;
    } else {
        width = plotSize->width();
        height = plotSize->height();
    }
    const double q = std::clamp((slowIdx + 1) * scaleOr1(ascanScale), 0.0, std::max(width, height));
    if (transposed) return {{0.0, width}, {q, q}};
    return {{q, q}, {0.0, width}};
}

namespace {

std::int64_t sideOf(int displaySide) { return std::max(displaySide, 1); }

// The native count of an axis: side / scale, at least 1.
std::int64_t countOf(double scale, int displaySide) {
    const double usable = std::isfinite(scale) && scale > 0.0 ? scale : 1.0;
    // Rounding undoes the error of the stored scale: 500 / 1.6667 gives 300 again.
    return std::max<std::int64_t>(std::llround(static_cast<double>(sideOf(displaySide)) / usable), 1);
}

// The first display pixel that shows native `index` or a later one.
std::int64_t firstPixelOf(std::int64_t index, std::int64_t n, std::int64_t side) {
    if (index <= 0) return 0;
    // indexCentre asks for the index after the last one; `side` then closes the last run.
    if (index >= n) return side;
    // The least p with (2p + 1) n >= 2 index side.
    const std::int64_t num = 2 * index * side - n;
    // Adding 2n - 1 makes the integer division round up. With n = 3 and side = 5, index 1 gives
    // num = 7 and 12 / 6 = 2, index 2 gives 22 / 6 = 3. Pixel 2 alone thus shows index 1, and
    // indexCentre returns 0.5 * (2 + 3) - 0.5 = 2.
    return std::clamp<std::int64_t>((num + 2 * n - 1) / (2 * n), 0, side);
}

}  // namespace

std::optional<int> shownIndex(double coordinate, double scale, int displaySide) {
    if (!std::isfinite(coordinate)) return std::nullopt;
    const std::int64_t side = sideOf(displaySide);
    // Clipping while still a double keeps a far-off coordinate from overflowing the integer cast.
    const double pixel = std::clamp(std::nearbyint(coordinate), 0.0, static_cast<double>(side - 1));
    return static_cast<int>(
        qorvex::enface::squareSource(static_cast<std::int64_t>(pixel), countOf(scale, displaySide), side));
}

double indexCentre(int index, double scale, int displaySide) {
    const std::int64_t side = sideOf(displaySide), n = countOf(scale, displaySide);
    const std::int64_t i = std::clamp<std::int64_t>(index, 0, n - 1);
    // Pixel p covers p - 0.5 to p + 0.5.
    return 0.5 * static_cast<double>(firstPixelOf(i, n, side) + firstPixelOf(i + 1, n, side)) - 0.5;
}

std::optional<QPoint> nativePosition(std::optional<QPointF> pos, double ascanScale, double frameScale,
                                     int displaySide, bool transposed) {
    if (!pos) return std::nullopt;
    const auto x = shownIndex(pos->x(), transposed ? frameScale : ascanScale, displaySide);
    const auto y = shownIndex(pos->y(), transposed ? ascanScale : frameScale, displaySide);
    if (!x || !y) return std::nullopt;
    return QPoint(*x, *y);
}

double frameConstant(const qorvex::CurveSet& set, const qorvex::NdArray& curve) {
    const double fallback = curve.ndim() >= 1 ? static_cast<double>(curve.dim(0)) : 0.0;
    if (!set.volume_size) return fallback;
    // parsePermute may throw ValueError on the set's axis order; the curve's own frame count is
    // used then.
    try {
        return static_cast<double>((*set.volume_size)[static_cast<std::size_t>(qorvex::parsePermute(set.permute)[0])]);
    } catch (const qorvex::ValueError&) {
        return fallback;
    }
}

qorvex::ArrayPtr interpOverlay(const qorvex::NdArray& marks, bool transposed) {
    if (marks.ndim() != 2)
        throw qorvex::ValueError(QStringLiteral("key-frame marks must be 2-D, not of shape %1").arg(marks.shapeText()));
    const qorvex::ArrayPtr m = transposed ? marks.transpose({1, 0}) : marks.shared_from_this();
    const std::int64_t h = m->dim(0), w = m->dim(1);
    // The buffer starts uninitialized, so the loop has to write all four bytes of unmarked cells
    // too.
    qorvex::ArrayBuilder out(qorvex::DType::UInt8, {h, w, 4}, qorvex::Buffer::Uninitialized{});
    std::uint8_t* o = out.data<std::uint8_t>();
    const std::vector<double> values = m->toVector<double>();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // NaN compares unequal to 0.0 and therefore counts as marked.
        const std::uint8_t v = values[i] != 0.0 ? 255 : 0;
        o[4 * i] = v;
        o[4 * i + 1] = 0;
        o[4 * i + 2] = v;
        o[4 * i + 3] = v;
    }
    return std::move(out).finish();
}

}  // namespace strata_enface
