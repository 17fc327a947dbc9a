#include "StrataPanel/enface_geometry.h"

#include "qorvex/core/errors.h"

#include <algorithm>
#include <cmath>

namespace strata_enface {

namespace {

double scaleOr1(double scale) { return scale != 0.0 && std::isfinite(scale) ? scale : 1.0; }

long long hundredths(double v) { return std::llround(v * 100.0); }

}  // namespace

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

std::optional<QPoint> nativePosition(std::optional<QPointF> pos, double ascanScale, double frameScale,
                                     bool transposed) {
    if (!pos || !std::isfinite(pos->x()) || !std::isfinite(pos->y())) return std::nullopt;
    const double across = scaleOr1(transposed ? frameScale : ascanScale);
    const double down = scaleOr1(transposed ? ascanScale : frameScale);
    const double x = std::nearbyint(pos->x() / across);
    const double y = std::nearbyint(pos->y() / down);
    constexpr double kLimit = 1e9;
    if (std::abs(x) > kLimit || std::abs(y) > kLimit) return std::nullopt;
    return QPoint(static_cast<int>(x), static_cast<int>(y));
}

double frameConstant(const qorvex::CurveSet& set, const qorvex::NdArray& curve) {
    const double fallback = curve.ndim() >= 1 ? static_cast<double>(curve.dim(0)) : 0.0;
    if (!set.volume_size) return fallback;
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
    qorvex::ArrayBuilder out(qorvex::DType::UInt8, {h, w, 4}, qorvex::Buffer::Uninitialized{});
    std::uint8_t* o = out.data<std::uint8_t>();
    const std::vector<double> values = m->toVector<double>();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint8_t v = values[i] != 0.0 ? 255 : 0;
        o[4 * i] = v;
        o[4 * i + 1] = 0;
        o[4 * i + 2] = v;
        o[4 * i + 3] = v;
    }
    return std::move(out).finish();
}

}  // namespace strata_enface
