#pragma once
// Measures on screenshots of the views: how many pixels show a colour,
// which rows of the middle column are bright tissue or dark background, and
// the background brightness of a piece of the window.

#include <QColor>
#include <QImage>
#include <QRegion>

#include <algorithm>
#include <array>
#include <cstdlib>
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
