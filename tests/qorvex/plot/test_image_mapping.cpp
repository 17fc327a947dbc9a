/*
 * Checks how arrays become images: toIndexed8() maps two-dimensional data to one byte per pixel
 * through levels, toColorImage() maps colour channels, dataLevels() picks levels from the data,
 * and ImageItem keeps an array and renders it. The expected bytes fit one rule: floor(256 * (v -
 * lo) / (hi - lo)), held to 0..255, with NaN as 0. row() builds small inputs and bytesOf() reads
 * the results back. Untouched zeros and bytes shown in place must give the same pixels as an
 * ordinary mapping.
 */
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/image_mapping.h"

#include "qorvex/core/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace qorvex;
using namespace qorvex::plot;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 1 x n array of `dtype` holding `values` (converted).
ArrayPtr row(DType dtype, const std::vector<double>& values) {
    // visitDType() passes a tag that names the element type, so one loop serves the different
    // dtypes. Converting NaN or infinity to an integer is undefined in C++, so use these values
    // only with floating dtypes.
    ArrayBuilder b(dtype, {1, static_cast<std::int64_t>(values.size())});
    visitDType(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        for (std::size_t i = 0; i < values.size(); ++i) b.data<T>()[i] = static_cast<T>(values[i]);
    });
    return std::move(b).finish();
}

// Needs an indexed image, as pixelIndex() reads palette indexes. Going pixel by pixel leaves out
// the padding that QImage rows may have.
std::vector<int> bytesOf(const QImage& img) {
    std::vector<int> out;
    for (int r = 0; r < img.height(); ++r)
        for (int c = 0; c < img.width(); ++c) out.push_back(img.pixelIndex(c, r));
    return out;
}

struct MappingCase {
    const char* name;
    DType dtype;
    std::vector<double> values;
    Levels levels;
    std::vector<int> expected;
};

class LevelMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(LevelMapping, GivesExactBytes) {
    const MappingCase& c = GetParam();
    const QImage img = toIndexed8(*row(c.dtype, c.values), c.levels, greyTable());
    ASSERT_EQ(img.format(), QImage::Format_Indexed8);
    EXPECT_EQ(bytesOf(img), c.expected);
}

// In uint16_bins 1000 gives 1000 * 256 / 4000 = 64, and 3999 gives 255.9, cut to 255. In the
// inverted window 150 gives -50 * 256 / -100 = 128, with 200 black and 100 white. An empty window
// has no width to divide by: values up to the level give 0, those above it 255.
INSTANTIATE_TEST_SUITE_P(
    Table, LevelMapping,
    ::testing::Values(
        MappingCase{"uint8_identity", DType::UInt8, {0, 1, 127, 128, 254, 255}, {0, 255}, {0, 1, 127, 128, 254, 255}},
        MappingCase{"uint8_window", DType::UInt8, {10, 20, 30, 40}, {20, 30}, {0, 0, 255, 255}},
        MappingCase{"int8_negative", DType::Int8, {-128, -64, 0, 127}, {-128, 128}, {0, 64, 128, 255}},
        MappingCase{"uint16_bins", DType::UInt16, {0, 1000, 3999, 4000, 65535}, {0, 4000}, {0, 64, 255, 255, 255}},
        MappingCase{"int16_clip", DType::Int16, {-300, -100, 0, 100, 300}, {-100, 100}, {0, 0, 128, 255, 255}},
        MappingCase{"int32", DType::Int32, {-5, 0, 5, 10}, {0, 10}, {0, 0, 128, 255}},
        MappingCase{"uint64", DType::UInt64, {0, 512, 1023}, {0, 1024}, {0, 128, 255}},
        MappingCase{"bool", DType::Bool, {0, 1}, {0, 1}, {0, 255}},
        MappingCase{"float32_nan_inf", DType::Float32, {kNaN, 0.25, 0.5, INFINITY, -INFINITY}, {0, 1},
                    {0, 64, 128, 255, 0}},
        MappingCase{"float64_just_below_bin", DType::Float64, {0.49999, 0.5, 1.0 / 256.0, 0.9999}, {0, 1},
                    {127, 128, 1, 255}},
        MappingCase{"inverted_window", DType::Float64, {200, 150, 100, 50, 250}, {200, 100}, {0, 128, 255, 255, 0}},
        MappingCase{"empty_window", DType::Float32, {4, 5, 6, kNaN}, {5, 5}, {0, 0, 255, 0}},
        MappingCase{"uint16_empty_window", DType::UInt16, {4, 5, 6}, {5, 5}, {0, 0, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageMapping, FollowsStridedViews) {
    // 2 x 3 array viewed transposed (3 x 2) and flipped.
    const auto a = NdArray::fromVector<std::uint16_t>({2, 3}, {0, 10, 20, 30, 40, 50});
    // Levels 0 to 256 make each byte equal to its value, so a wrong reading order shows directly.
    const QImage t = toIndexed8(*a->transpose({1, 0}), {0, 256}, greyTable());
    ASSERT_EQ(t.width(), 2);
    ASSERT_EQ(t.height(), 3);
    EXPECT_EQ(bytesOf(t), (std::vector<int>{0, 30, 10, 40, 20, 50}));
    const QImage f = toIndexed8(*a->flip(1), {0, 256}, greyTable());
    EXPECT_EQ(bytesOf(f), (std::vector<int>{20, 10, 0, 50, 40, 30}));
}

TEST(ImageMapping, UntouchedZerosMapAsTheirValues) {
    // Zero arrays large enough to stay unwritten mappings, mapped without
    // being read: the same bytes as the written zeros of a copy.
    const std::vector<std::pair<DType, Levels>> cases{
        {DType::Float32, {-10, 10}}, {DType::UInt16, {0, 1}}, {DType::Int16, {-4, 4}}, {DType::Float64, {5, 5}}};
    // Zero need not map to byte 0: with levels -10 to 10 it becomes 10 * 256 / 20 = 128.
    for (const auto& [dtype, levels] : cases) {
        const ArrayPtr untouched = NdArray::zeros(dtype, {300, 400});
        // Without this check the test could pass on written zeros and prove nothing about the
        // untouched ones.
        ASSERT_TRUE(untouched->knownZeros());
        const QImage fast = toIndexed8(*untouched, levels, greyTable());
        EXPECT_EQ(fast, toIndexed8(*untouched->copy(), levels, greyTable())) << dtypeName(dtype);
        EXPECT_EQ(fast.pixelIndex(399, 299), levelByte(0.0, levels)) << dtypeName(dtype);
    }
}

TEST(ImageMapping, BytesShownAsTheyAreAreNotCopied) {
    // 2 x 8 bytes 0, 10, ..., 150, with image-like rows.
    std::vector<double> ramp;
    for (int i = 0; i < 16; ++i) ramp.push_back(10.0 * i);
    ArrayBuilder b(DType::UInt8, {2, 8});
    for (int i = 0; i < 16; ++i) b.data<std::uint8_t>()[i] = static_cast<std::uint8_t>(ramp[static_cast<std::size_t>(i)]);
    const ArrayPtr bytes = std::move(b).finish();
    const std::vector<int> values(ramp.begin(), ramp.end());

    // Levels 0 to 255 leave uint8 values unchanged, and rows of 8 bytes fit the 4-byte alignment
    // that QImage asks of its rows. The image can therefore point at the array's own memory.
    const QImage shown = toIndexed8(*bytes, {0, 255}, greyTable());
    EXPECT_EQ(shown.constBits(), reinterpret_cast<const uchar*>(bytes->origin<std::uint8_t>()));
    EXPECT_EQ(bytesOf(shown), values);
    // Other levels, and rows an image cannot point at (5 bytes from an odd
    // address), are mapped into an image of its own.
    EXPECT_EQ(bytesOf(toIndexed8(*bytes, {0, 128}, greyTable()))[3], 60);
    // The slice takes columns 1 to 5 of both rows, so 0 and 80 are left out in front.
    const QImage cut = toIndexed8(*bytes->slice(1, 1, 6), {0, 255}, greyTable());
    EXPECT_EQ(bytesOf(cut), (std::vector<int>{10, 20, 30, 40, 50, 90, 100, 110, 120, 130}));

    // The image keeps the memory it shows: here a zero mapping of its own,
    // which would be gone with the array.
    QImage kept;
    {
        const ArrayPtr zeros = NdArray::zeros(DType::UInt8, {1024, 512});
        kept = toIndexed8(*zeros, {0, 255}, greyTable());
        ASSERT_EQ(kept.constBits(), reinterpret_cast<const uchar*>(zeros->origin<std::uint8_t>()));
    }
    // The array pointer is out of scope here; the last pixel lies at the far end of the memory
    // kept.
    EXPECT_EQ(kept.pixelIndex(511, 1023), 0);
}

TEST(ImageMapping, TableColoursTheBytes) {
    QVector<QRgb> table;
    // Red rises while green falls, so a wrong index or swapped channels would show.
    for (int i = 0; i < 256; ++i) table.push_back(qRgb(i, 255 - i, 7));
    const QImage img = toIndexed8(*row(DType::Float32, {0.0, 1.0}), {0, 1}, table);
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 255, 7));
    EXPECT_EQ(img.pixel(1, 0), qRgb(255, 0, 7));
}

TEST(ImageMapping, ColourImagesMapEachChannel) {
    const auto rgba = NdArray::fromVector<double>({1, 2, 4}, {255, 0, 128, 255, 12.7, 200, 7, 0});
    // Fractions are cut: 12.7 * 256 / 255 = 12.75 gives 12. RGBA8888 is not premultiplied, so a
    // fully transparent pixel still has its colour to read back.
    const QImage img = toColorImage(*rgba, {0, 255});
    ASSERT_EQ(img.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(img.pixelColor(0, 0), QColor(255, 0, 128, 255));
    EXPECT_EQ(img.pixelColor(1, 0), QColor(12, 200, 7, 0));
    const auto rgb = NdArray::fromVector<std::uint8_t>({1, 1, 3}, {12, 200, 7});
    EXPECT_EQ(toColorImage(*rgb, {0, 255}).pixelColor(0, 0), QColor(12, 200, 7));
}

TEST(ImageMapping, RefusesBadInput) {
    const auto a = row(DType::Float32, {1, 2});
    EXPECT_THROW(toIndexed8(*a, {0, kNaN}, greyTable()), ValueError);
    EXPECT_THROW(toIndexed8(*NdArray::zeros(DType::UInt8, {2, 2, 2}), {0, 1}, greyTable()), ValueError);
    EXPECT_THROW(toColorImage(*a, {0, 1}), ValueError);
    // An array without rows is no error; it gives a null image.
    EXPECT_TRUE(toIndexed8(*NdArray::zeros(DType::UInt8, {0, 5}), {0, 1}, greyTable()).isNull());
}

// NaN is skipped, and a constant array gets a width of 1, so 7 gives 7 to 8. All NaN, an infinite
// value or no elements fall back to 0 to 1.
TEST(DataLevels, FollowTheDisplayRangeRules) {
    EXPECT_EQ(dataLevels(*row(DType::Float32, {3, kNaN, 9})), (Levels{3, 9}));
    EXPECT_EQ(dataLevels(*row(DType::UInt8, {7, 7})), (Levels{7, 8}));
    EXPECT_EQ(dataLevels(*row(DType::Float64, {kNaN, kNaN})), (Levels{0, 1}));
    EXPECT_EQ(dataLevels(*row(DType::Float64, {1, INFINITY})), (Levels{0, 1}));
    EXPECT_EQ(dataLevels(*NdArray::zeros(DType::Float64, {0, 3})), (Levels{0, 1}));
}

TEST(ImageItem, KeepsArrayAndRendersThroughLevelsAndTable) {
    ImageItem item;
    EXPECT_FALSE(item.hasImage());
    EXPECT_EQ(item.image(), nullptr);
    const auto a = NdArray::fromVector<float>({2, 2}, {0.f, 50.f, 100.f, NAN});
    item.setImage(a, Levels{0, 100});
    EXPECT_EQ(item.image(), a);
    EXPECT_EQ(item.image()->dtype(), DType::Float32);
    EXPECT_EQ(bytesOf(item.qImage()), (std::vector<int>{0, 128, 255, 0}));
    // The item maps again from its float array, not from the earlier bytes: 50 is now the lower
    // level and drops from 128 to 0.
    item.setLevels(50, 100);
    EXPECT_EQ(bytesOf(item.qImage()), (std::vector<int>{0, 0, 255, 0}));
    QVector<QRgb> red;
    for (int i = 0; i < 256; ++i) red.push_back(qRgb(i, 0, 0));
    item.setLookupTable(red);
    // pixel() takes the column first, so (0, 1) is the value 100, byte 255.
    EXPECT_EQ(item.qImage().pixel(0, 1), qRgb(255, 0, 0));
    item.clear();
    EXPECT_EQ(item.image(), nullptr);
    EXPECT_TRUE(item.boundingRect().isEmpty());
}

TEST(ImageItem, ConstantImageWithoutLevelsIsBlack) {
    ImageItem item;
    item.setImage(NdArray::full<std::uint16_t>({3, 4}, 700));
    // The constant 700 lies on the lower level, so all 12 pixels get byte 0.
    EXPECT_EQ(item.levels(), (Levels{700, 701}));
    EXPECT_EQ(bytesOf(item.qImage()), std::vector<int>(12, 0));
}

TEST(ImageItem, PixelCentresLieOnIntegerCoordinates) {
    ImageItem item;
    item.setImage(NdArray::zeros(DType::UInt8, {5, 8}));
    // Column i covers i - 0.5 to i + 0.5, so 8 columns run from -0.5 to 7.5. The last two QRectF
    // arguments are width and height.
    EXPECT_EQ(item.boundingRect(), QRectF(-0.5, -0.5, 8, 5));
}

TEST(ImageItem, ColourArraysDrawnAsTheyAre) {
    ImageItem item;
    item.setImage(NdArray::fromVector<std::uint8_t>({1, 1, 4}, {10, 20, 30, 40}));
    // Colour arrays get 0 to 255, not the range of their data, which would stretch 10 to 40 over
    // the full scale.
    EXPECT_EQ(item.levels(), (Levels{0, 255}));
    EXPECT_EQ(item.qImage().pixelColor(0, 0), QColor(10, 20, 30, 40));
    EXPECT_THROW(item.setImage(NdArray::zeros(DType::UInt8, {2, 2, 5})), ValueError);
}

}  // namespace
