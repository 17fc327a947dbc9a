#pragma once
// Measures on screenshots of the views: how many pixels show a colour, and
// which rows of the middle column are bright tissue or dark background.

#include <QColor>
#include <QImage>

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
