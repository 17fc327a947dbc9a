/*
 * Checks the way from a volume, indexed as frame, depth row and A-scan, to the pixels of an image.
 * frameSlice and slowScanSlice cut a two-dimensional view that shares the volume's memory, or
 * return null when the cut is impossible. grayImage maps such a slice through a Window to bytes,
 * and overlayImage uses the same byte both as the row of a colour table and as alpha. The test
 * volumes encode their indices in their values, so a swapped axis shows up as a wrong number.
 */
#include "qorvex/core/errors.h"
#include "qorvex/render/bframe_pixels.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qorvex;
using namespace qorvex::render;

namespace {

// vol[f, r, a] = f * 100 + r * 10 + a
ArrayPtr numberedVolume(std::int64_t frames, std::int64_t rows, std::int64_t ascans, DType dtype = DType::UInt16) {
    std::vector<double> v;
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t a = 0; a < ascans; ++a) v.push_back(static_cast<double>(f * 100 + r * 10 + a));
    // The numbers are made as doubles and converted at the end, so one helper serves every element
    // type.
    return NdArray::fromVector<double>({frames, rows, ascans}, v)->astype(dtype);
}

// A 256-row table whose row i is (i, 255 - i, i / 2[, 7]).
ArrayPtr rampTable(int columns) {
    std::vector<std::uint8_t> t;
    for (int i = 0; i < 256; ++i) {
        t.push_back(static_cast<std::uint8_t>(i));
        t.push_back(static_cast<std::uint8_t>(255 - i));
        t.push_back(static_cast<std::uint8_t>(i / 2));
        // The fourth column is a constant that must not turn up in any colour.
        if (columns == 4) t.push_back(7);
    }
    return NdArray::fromVector<std::uint8_t>({256, columns}, t);
}

TEST(BFrameSlices, FrameIsAViewOfTheVolume) {
    const ArrayPtr vol = numberedVolume(4, 3, 5);
    const ArrayPtr f = frameSlice(vol, 2);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->shape(), (Shape{3, 5}));
    // The same buffer means that the slice is a view and no pixels were copied.
    EXPECT_EQ(f->buffer(), vol->buffer());
    // Frame 2, row 1, A-scan 4: 2 * 100 + 1 * 10 + 4 = 214.
    EXPECT_EQ(f->at<std::uint16_t>({1, 4}), 214);
}

// Fixing the A-scan leaves frames x rows; the view swaps these, so that depth runs downwards as in
// a normal frame.
TEST(BFrameSlices, SlowScanIsTheTransposedAscanCut) {
    const ArrayPtr vol = numberedVolume(4, 3, 5);
    const ArrayPtr s = slowScanSlice(vol, 3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->shape(), (Shape{3, 4}));  // depth rows x frames
    EXPECT_EQ(s->buffer(), vol->buffer());
    for (std::int64_t r = 0; r < 3; ++r)
        for (std::int64_t f = 0; f < 4; ++f) EXPECT_EQ(s->at<std::uint16_t>({r, f}), f * 100 + r * 10 + 3);
}

// The one index is tried both as a frame and as an A-scan. In a {4, 3, 5} volume, index 4 is past
// the last frame but is still the last A-scan, so the two results differ.
struct CutCase {
    const char* name;
    Shape shape;  // empty: no volume
    std::int64_t index;
    bool frameOk, slowOk;
};

class SliceBounds : public ::testing::TestWithParam<CutCase> {};

TEST_P(SliceBounds, OutsideTheVolumeGivesNoImage) {
    const CutCase& c = GetParam();
    const ArrayPtr vol = c.shape.empty() ? nullptr : NdArray::zeros(DType::UInt8, c.shape);
    EXPECT_EQ(frameSlice(vol, c.index) != nullptr, c.frameOk);
    EXPECT_EQ(slowScanSlice(vol, c.index) != nullptr, c.slowOk);
}

// Index -1 gives no image; it does not count from the end as it would in Python.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SliceBounds,
    ::testing::Values(CutCase{"first", {4, 3, 5}, 0, true, true}, CutCase{"last_frame", {4, 3, 5}, 3, true, true},
                      CutCase{"past_frames", {4, 3, 5}, 4, false, true}, CutCase{"last_ascan", {4, 3, 5}, 4, false, true},
                      CutCase{"past_ascans", {4, 3, 5}, 5, false, false}, CutCase{"negative", {4, 3, 5}, -1, false, false},
                      CutCase{"no_volume", {}, 0, false, false}, CutCase{"two_dimensional", {4, 3}, 0, false, false},
                      CutCase{"empty_volume", {0, 0, 0}, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GrayImage, FrameAndSlowCutMatchTheScalarRule) {
    for (DType d : {DType::UInt8, DType::UInt16, DType::Float32, DType::Int32}) {
        const ArrayPtr vol = numberedVolume(6, 4, 7, d);
        const Window w{20, 480};
        // Three memory layouts: rows in sequence, a transposed cut with wide steps, and columns
        // running backwards. A shortcut for one layout must give the same bytes as grayByte on
        // single elements.
        for (const ArrayPtr& slice : {frameSlice(vol, 4), slowScanSlice(vol, 6), frameSlice(vol->flip(2), 1)}) {
            const ArrayPtr img = grayImage(*slice, w);
            ASSERT_EQ(img->dtype(), DType::UInt8);
            ASSERT_EQ(img->shape(), slice->shape());
            ASSERT_TRUE(img->isContiguous());
            for (std::int64_t r = 0; r < slice->dim(0); ++r)
                for (std::int64_t c = 0; c < slice->dim(1); ++c)
                    EXPECT_EQ(img->at<std::uint8_t>({r, c}), grayByte(slice->valueAt(std::vector<std::int64_t>{r, c}), w))
                        << dtypeName(d) << " at " << r << "," << c;
        }
    }
}

TEST(GrayImage, RefusesOtherRanks) {
    EXPECT_THROW(grayImage(*NdArray::zeros(DType::UInt8, {2, 2, 2}), {0, 1}), ValueError);
}

TEST(OverlayColors, TakesTheFirstThreeColumnsOfAnyTable) {
    const OverlayColorsPtr rgb = overlayColors(*rampTable(3));
    const OverlayColorsPtr rgba = overlayColors(*rampTable(4));
    // The tables differ only in the fourth column, so equal colours show that it was ignored.
    EXPECT_EQ(rgb->rgb, rgba->rgb);
    // Row 200 holds 200, 255 - 200 = 55 and 200 / 2 = 100.
    EXPECT_EQ(rgb->rgb[200], (std::array<std::uint8_t, 3>{200, 55, 100}));
}

// In turn: a row too few, a column too few, elements that are not bytes, and a table with one
// dimension.
TEST(OverlayColors, RefusesOtherTables) {
    EXPECT_THROW(overlayColors(*NdArray::zeros(DType::UInt8, {255, 3})), ValueError);
    EXPECT_THROW(overlayColors(*NdArray::zeros(DType::UInt8, {256, 2})), ValueError);
    EXPECT_THROW(overlayColors(*NdArray::zeros(DType::Float32, {256, 3})), ValueError);
    EXPECT_THROW(overlayColors(*NdArray::zeros(DType::UInt8, {256})), ValueError);
}

// In a window 510 wide, 255 lands on 127.5, which is cut down to 127. Table row 127 is 127, 128,
// 63, and the alpha is 127 as well. The value -3 is limited to byte 0, so it gets the same
// transparent pixel as 0.
TEST(OverlayImage, ColourFromTheTableAlphaFromTheIntensity) {
    // Grey bytes 0, 127 and 255 through the window (0, 510).
    const ArrayPtr slice = NdArray::fromVector<float>({1, 4}, {0.0f, 255.0f, 510.0f, -3.0f});
    const ArrayPtr img = overlayImage(*slice, {0, 510}, *overlayColors(*rampTable(4)));
    ASSERT_EQ(img->shape(), (Shape{1, 4, 4}));
    EXPECT_EQ(img->toVector<int>(), (std::vector<int>{0, 255, 0, 0,        // transparent bottom of the window
                                                      127, 128, 63, 127,   // half way
                                                      255, 0, 127, 255,    // opaque, the last row's colour
                                                      0, 255, 0, 0}));     // below the window
}

TEST(OverlayImage, MatchesTheGreyImageOnEveryPixel) {
    const ArrayPtr vol = numberedVolume(3, 5, 6);
    const ArrayPtr slice = frameSlice(vol, 2);
    // Frame 2 holds the values 200 to 245, so some pixels lie below the window and the others
    // spread over its inside.
    const Window w{210, 260};
    const OverlayColorsPtr colors = overlayColors(*rampTable(3));
    const ArrayPtr grey = grayImage(*slice, w);
    const ArrayPtr overlay = overlayImage(*slice, w, *colors);
    for (std::int64_t r = 0; r < 5; ++r)
        for (std::int64_t c = 0; c < 6; ++c) {
            const std::uint8_t g = grey->at<std::uint8_t>({r, c});
            // The grey byte picks the table row, so colour and alpha cannot come from different
            // roundings of the same value.
            for (std::int64_t k = 0; k < 3; ++k) EXPECT_EQ(overlay->at<std::uint8_t>({r, c, k}), colors->rgb[g][k]);
            EXPECT_EQ(overlay->at<std::uint8_t>({r, c, 3}), g);
        }
}

TEST(OverlayImage, EmptySliceGivesAnEmptyImage) {
    // Default-made colours are enough, because without rows no pixel looks anything up. The image
    // still has its width and four channels.
    const ArrayPtr img = overlayImage(*NdArray::zeros(DType::UInt16, {0, 5}), {0, 1}, OverlayColors{});
    EXPECT_EQ(img->shape(), (Shape{0, 5, 4}));
}

}  // namespace
