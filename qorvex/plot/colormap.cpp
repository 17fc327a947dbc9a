/*
 * Builds colour maps as lists of stops and samples them into tables. The factories all end in
 * fromStops(), whose checks give map() what it relies on: at least two stops, the first at 0, the
 * last at 1, none going backwards. The named maps come from two end colours, from formulas sampled
 * at 256 points, or from a fixed list. Both table functions sample map() at the same positions, so
 * they agree colour for colour.
 */
#include "qorvex/plot/colormap.h"

#include "qorvex/core/errors.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace qorvex::plot {

namespace {

constexpr int kSampledStops = 256;

int toByte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

std::vector<ColorMap::Stop> sampled(const std::function<QColor(double)>& f) {
    std::vector<ColorMap::Stop> stops;
    stops.reserve(kSampledStops);
    for (int i = 0; i < kSampledStops; ++i) {
        // Dividing by 255 rather than 256 makes the last position exactly 1, which fromStops()
        // demands.
        const double t = static_cast<double>(i) / (kSampledStops - 1);
        stops.push_back({t, f(t)});
    }
    return stops;
}

// CET-L1: a grey ramp linear in CIELAB lightness L* from 0 to 100 (no chroma).
QColor cetL1(double t) {
    const double L = 100.0 * t;
    const double fy = (L + 16.0) / 116.0;
    // Lightness to luminance: a cube above L* 8 and a straight line below, the two meeting at
    // about 0.00886.
    const double Y = L > 8.0 ? fy * fy * fy : L / (24389.0 / 27.0);
    // The sRGB transfer curve turns linear luminance into a display value. At t = 0.5, L* is 50, Y
    // about 0.184 and v about 0.466, which gives byte 119.
    const double v = Y <= 0.0031308 ? 12.92 * Y : 1.055 * std::pow(Y, 1.0 / 2.4) - 0.055;
    const int b = toByte(v);
    return QColor(b, b, b);
}

// Turbo: the published polynomial approximation of the Turbo rainbow map.
QColor turbo(double x) {
    const double x2 = x * x, x3 = x2 * x, x4 = x2 * x2, x5 = x4 * x;
    const double r = 0.13572138 + 4.61539260 * x - 42.66032258 * x2 + 132.13108234 * x3 - 152.94239396 * x4 +
                     59.28637943 * x5;
    const double g = 0.09140261 + 2.19418839 * x + 4.84296658 * x2 - 14.18503333 * x3 + 4.27729857 * x4 +
                     2.82956604 * x5;
    const double b = 0.10667330 + 12.64194608 * x - 60.58204836 * x2 + 110.36276771 * x3 - 89.90310912 * x4 +
                     27.34824973 * x5;
    return QColor(toByte(r), toByte(g), toByte(b));
}

}  // namespace

ColorMap::ColorMap(QString name, std::vector<Stop> stops) : m_name(std::move(name)), m_stops(std::move(stops)) {}

ColorMapPtr ColorMap::fromStops(QString name, std::vector<Stop> stops) {
    if (stops.size() < 2) throw ValueError(QStringLiteral("a colour map needs at least two stops"));
    // Compared exactly, because map() counts on a stop at each end when it searches between them.
    if (stops.front().pos != 0.0 || stops.back().pos != 1.0)
        throw ValueError(QStringLiteral("colour map stops must start at 0 and end at 1"));
    // Written as a negated >= so that a NaN position fails too. Equal neighbours are allowed and
    // make a hard colour step.
    for (std::size_t i = 1; i < stops.size(); ++i)
        if (!(stops[i].pos >= stops[i - 1].pos)) throw ValueError(QStringLiteral("colour map stops must be ascending"));
    return ColorMapPtr(new ColorMap(std::move(name), std::move(stops)));
}

ColorMapPtr ColorMap::fromColors(QString name, const std::vector<QColor>& colors) {
    if (colors.size() < 2) throw ValueError(QStringLiteral("a colour map needs at least two colours"));
    std::vector<Stop> stops;
    // The last position is set to 1 outright, so it does not hang on the division. Three colours
    // land at 0, 0.5 and 1.
    for (std::size_t i = 0; i < colors.size(); ++i)
        stops.push_back({i + 1 == colors.size() ? 1.0 : static_cast<double>(i) / (colors.size() - 1), colors[i]});
    return fromStops(std::move(name), std::move(stops));
}

const QStringList& ColorMap::namedMaps() {
    static const QStringList names{QStringLiteral("grey"), QStringLiteral("CET-L1"), QStringLiteral("turbo"),
                                   QStringLiteral("angio")};
    return names;
}

ColorMapPtr ColorMap::named(const QString& name) {
    // Two stops are enough for grey because map() interpolates linearly; the curved maps below
    // need many.
    if (name == QLatin1String("grey")) return fromColors(name, {QColor(0, 0, 0), QColor(255, 255, 255)});
    if (name == QLatin1String("CET-L1")) return fromStops(name, sampled(cetL1));
    if (name == QLatin1String("turbo")) return fromStops(name, sampled(turbo));
    if (name == QLatin1String("angio")) return host::angio_colormap();
    throw ValueError(QStringLiteral("unknown colour map: %1").arg(name));
}

bool ColorMap::hasAlpha() const {
    return std::any_of(m_stops.begin(), m_stops.end(), [](const Stop& s) { return s.color.alpha() != 255; });
}

QColor ColorMap::map(double t) const {
    // The negated test also sends NaN to the first colour, keeping it out of the search below.
    if (!(t > 0.0)) return m_stops.front().color;
    if (t >= 1.0) return m_stops.back().color;
    // Finds the first stop beyond t. As t lies strictly between 0 and 1, that is neither the first
    // stop nor the end of the list, so the stop before it exists. Where stops share a position, t
    // at that position takes the colour of the last of them.
    auto hi = std::upper_bound(m_stops.begin(), m_stops.end(), t, [](double v, const Stop& s) { return v < s.pos; });
    auto lo = hi - 1;
    const double span = hi->pos - lo->pos;
    // Share of the way from lo to hi. In the angio map, t = 0.15 lies halfway between the stops at
    // 0 and 0.3, so black and (140, 0, 0) mix to (70, 0, 0).
    const double f = span > 0.0 ? (t - lo->pos) / span : 1.0;
    auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
    const QColor& a = lo->color;
    const QColor& b = hi->color;
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                  mix(a.alpha(), b.alpha()));
}

ArrayPtr ColorMap::lookupTable(int nPts) const {
    // One entry would make the step below divide by zero.
    if (nPts < 2) throw ValueError(QStringLiteral("a lookup table needs at least two entries"));
    // Mixing opaque stops gives opaque colours, so leaving out the alpha channel loses nothing
    // when no stop has transparency.
    const int channels = hasAlpha() ? 4 : 3;
    ArrayBuilder b(DType::UInt8, {nPts, channels});
    auto* out = b.data<std::uint8_t>();
    for (int i = 0; i < nPts; ++i) {
        const QColor c = map(static_cast<double>(i) / (nPts - 1));
        out[i * channels + 0] = static_cast<std::uint8_t>(c.red());
        out[i * channels + 1] = static_cast<std::uint8_t>(c.green());
        out[i * channels + 2] = static_cast<std::uint8_t>(c.blue());
        if (channels == 4) out[i * channels + 3] = static_cast<std::uint8_t>(c.alpha());
    }
    return std::move(b).finish();
}

QVector<QRgb> ColorMap::colorTable(int nPts) const {
    if (nPts < 2) throw ValueError(QStringLiteral("a lookup table needs at least two entries"));
    QVector<QRgb> table;
    table.reserve(nPts);
    // rgba() keeps the mixed alpha; rgb() would make each entry opaque.
    for (int i = 0; i < nPts; ++i) table.push_back(map(static_cast<double>(i) / (nPts - 1)).rgba());
    return table;
}

}  // namespace qorvex::plot

namespace qorvex::host {

// The stops are unevenly spaced, so they are given with their positions instead of through
// fromColors().
plot::ColorMapPtr angio_colormap() {
    return plot::ColorMap::fromStops(QStringLiteral("angio"), {{0.0, QColor(0, 0, 0)},
                                                               {0.3, QColor(140, 0, 0)},
                                                               {0.55, QColor(255, 70, 0)},
                                                               {0.8, QColor(255, 210, 40)},
                                                               {1.0, QColor(255, 255, 255)}});
}

}  // namespace qorvex::host
