/*
 * Checks the named colour maps and the interpolation between stops, largely through their lookup
 * tables: 8-bit arrays with one row per entry and three columns, or four with alpha. entry() turns
 * a row into a QColor, opaque when there is no alpha column, and lightness() gives a rough
 * brightness for comparing entries. The named maps are tested by the run of their colours, not
 * against full copies of their tables.
 */
#include "qorvex/plot/colormap.h"

#include "qorvex/core/errors.h"

#include <gtest/gtest.h>

using namespace qorvex;
using namespace qorvex::plot;

namespace {

QColor entry(const NdArray& lut, int i) {
    const int ch = static_cast<int>(lut.dim(1));
    return QColor(lut.at<std::uint8_t>({i, 0}), lut.at<std::uint8_t>({i, 1}), lut.at<std::uint8_t>({i, 2}),
                  ch == 4 ? lut.at<std::uint8_t>({i, 3}) : 255);
}

// A plain channel sum from 0 to 765, enough to tell dark from light; it is not the perceptual L*.
int lightness(const QColor& c) { return c.red() + c.green() + c.blue(); }

TEST(ColorMap, GreyRampsRunFromBlackToWhite) {
    for (const char* name : {"grey", "CET-L1"}) {
        SCOPED_TRACE(name);
        const auto lut = ColorMap::named(name)->lookupTable(256);
        ASSERT_EQ(lut->shape(), (Shape{256, 3}));
        EXPECT_EQ(entry(*lut, 0), QColor(0, 0, 0));
        EXPECT_EQ(entry(*lut, 255), QColor(255, 255, 255));
        for (int i = 1; i < 256; ++i) {
            const QColor c = entry(*lut, i);
            EXPECT_EQ(c.red(), c.green());
            EXPECT_EQ(c.green(), c.blue());
            EXPECT_GE(c.red(), entry(*lut, i - 1).red());
        }
    }
    // Linear in lightness: mid-grey L* = 50 is sRGB 119, darker than the plain ramp's 128.
    EXPECT_EQ(entry(*ColorMap::named("CET-L1")->lookupTable(3), 1), QColor(119, 119, 119));
    // The middle of three entries is position 0.5, and 0.5 * 255 = 127.5 rounds up to 128.
    EXPECT_EQ(entry(*ColorMap::named("grey")->lookupTable(3), 1), QColor(128, 128, 128));
}

TEST(ColorMap, TurboRunsFromDarkBlueThroughGreenToRed) {
    const auto lut = ColorMap::named("turbo")->lookupTable(256);
    const QColor first = entry(*lut, 0), last = entry(*lut, 255);
    EXPECT_LT(lightness(first), 120);
    EXPECT_GT(entry(*lut, 40).blue(), entry(*lut, 40).red());
    EXPECT_GT(entry(*lut, 128).green(), 200);
    EXPECT_GT(last.red(), 4 * last.green());
    EXPECT_GT(last.red(), 4 * last.blue());
}

TEST(ColorMap, AngioMapRunsFromBlackToWhite) {
    const auto map = host::angio_colormap();
    EXPECT_EQ(map->map(0.0), QColor(0, 0, 0));
    EXPECT_EQ(map->map(1.0), QColor(255, 255, 255));
    const auto lut = map->lookupTable();
    for (int i = 1; i < 256; ++i) EXPECT_GE(lightness(entry(*lut, i)), lightness(entry(*lut, i - 1)));
}

TEST(ColorMap, EveryLookupMakesANewObject) {
    // Compares pointers: two lookups of one name have to give separate objects.
    EXPECT_NE(ColorMap::named("turbo"), ColorMap::named("turbo"));
    EXPECT_NE(host::angio_colormap(), host::angio_colormap());
    EXPECT_EQ(ColorMap::named("turbo")->name(), "turbo");
    EXPECT_THROW(ColorMap::named("nope"), ValueError);
}

TEST(ColorMap, InterpolatesStopsAndKeepsAlpha) {
    const auto map = ColorMap::fromStops("half", {{0.0, QColor(0, 0, 0, 0)}, {1.0, QColor(200, 100, 50, 255)}});
    // Alpha is interpolated like the colours: half of 255 is 127.5, rounded to 128.
    EXPECT_EQ(map->map(0.5), QColor(100, 50, 25, 128));
    const auto lut = map->lookupTable(5);
    EXPECT_EQ(lut->shape(), (Shape{5, 4}));
    EXPECT_EQ(entry(*lut, 4), QColor(200, 100, 50, 255));
    EXPECT_EQ(map->colorTable(5).size(), 5);
    // Stops have to start at 0 and may not go back: a first stop at 0.2 is refused, and so is 0.5
    // after 0.7.
    EXPECT_THROW(ColorMap::fromStops("bad", {{0.2, Qt::red}, {1.0, Qt::blue}}), ValueError);
    EXPECT_THROW(ColorMap::fromStops("bad", {{0.0, Qt::red}, {0.7, Qt::red}, {0.5, Qt::red}, {1.0, Qt::blue}}),
                 ValueError);
}

}  // namespace
