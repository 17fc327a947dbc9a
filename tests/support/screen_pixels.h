#pragma once
// Measures on screenshots of the views: how many pixels show a colour,
// which rows of the middle column are bright tissue or dark background, and
// the background brightness of a piece of the window, and the contrast of
// text on its background.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRegion>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <utility>

inline int luminance(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

// Pixels of `shot` within `tolerance` of `colour` in each channel.
inline int pixelsNear(const QImage& shot, const QColor& colour, int tolerance) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            n += std::abs(qRed(p) - colour.red()) <= tolerance && std::abs(qGreen(p) - colour.green()) <= tolerance &&
                 std::abs(qBlue(p) - colour.blue()) <= tolerance;
        }
    return n;
}

// The most common luminance of the pixels of `shot` outside `skip`: the
// background of a piece of the window.
inline int backgroundLuminance(const QImage& shot, const QRegion& skip = {}) {
    std::array<int, 256> counts{};
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!skip.contains(QPoint(x, y))) ++counts[static_cast<std::size_t>(luminance(shot.pixel(x, y)))];
    return static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

// Rows of the middle column that are bright (tissue layers) and dark.
inline std::pair<int, int> brightAndDarkRows(const QImage& shot) {
    int bright = 0, dark = 0;
    const int x = shot.width() / 2;
    for (int y = 0; y < shot.height(); ++y) {
        const int l = luminance(shot.pixel(x, y));
        bright += l > 150;
        dark += l < 60;
    }
    return {bright, dark};
}

// WCAG 2 relative luminance of a colour, 0..1.
inline double relativeLuminance(QRgb c) {
    const auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

// WCAG 2 contrast ratio of two colours, 1..21.
inline double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most common colour of `shot`: its background.
inline QRgb backgroundColour(const QImage& shot) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) std::tie(best, most) = std::pair{it.key(), it.value()};
    return best;
}

// The contrast of text (or a glyph) on the background of `shot`, its frame
// of `margin` pixels left out: the background colour against the pixel
// that stands out most from it, the core of the strokes.
inline double textContrast(const QImage& shot, int margin = 3) {
    const QImage inner = shot.copy(shot.rect().adjusted(margin, margin, -margin, -margin));
    const QRgb background = backgroundColour(inner);
    double best = 1.0;
    for (int y = 0; y < inner.height(); ++y)
        for (int x = 0; x < inner.width(); ++x) best = std::max(best, contrastRatio(background, inner.pixel(x, y)));
    return best;
}
