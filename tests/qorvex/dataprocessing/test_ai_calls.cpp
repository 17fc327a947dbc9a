// The array calls around the AI segmentation: resize_3d, mat2gray, the depth
// crop and resize_curve_data.

#include "volumes.h"

#include "phantom.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qorvex;
using dptest::at;

TEST(Resize3d, PicksCentreAlignedNearestSourcesForVolumesAndMaps) {
    // Source value = 100 f + 10 r + a, so every output names its source.
    ArrayBuilder b(DType::Int16, {2, 3, 4});
    for (int f = 0; f < 2; ++f)
        for (int r = 0; r < 3; ++r)
            for (int a = 0; a < 4; ++a) b.data<std::int16_t>()[(f * 3 + r) * 4 + a] = std::int16_t(100 * f + 10 * r + a);
    const ArrayPtr v = std::move(b).finish();
    struct Case {
        // Target shape, also the shape the output must have.
        Shape shape;
        std::vector<std::int64_t> f, r, a;  // expected source index per output index
    };
    // The source index is the output pixel's centre scaled to the input and cut down: floor((i +
    // 0.5) * in / out). Going from 4 A-scans to 2 gives 1 and 3, not 0 and 2; going from 4 to 3
    // gives 0.67, 2.0 and 3.33, hence 0, 2, 3.
    const std::vector<Case> cases{
        {{4, 3, 2}, {0, 0, 1, 1}, {0, 1, 2}, {1, 3}},
        {{1, 6, 8}, {1}, {0, 0, 1, 1, 2, 2}, {0, 0, 1, 1, 2, 2, 3, 3}},
        {{2, 2, 3}, {0, 1}, {0, 2}, {0, 2, 3}},
    };
    for (const Case& c : cases) {
        const ArrayPtr out = DataProcessing::resize_3d(v, c.shape, 0);
        // Stops the test before the loops index an output of the wrong shape.
        ASSERT_EQ(out->shape(), c.shape);
        EXPECT_EQ(out->dtype(), DType::Int16);
        for (std::size_t i = 0; i < c.f.size(); ++i)
            for (std::size_t j = 0; j < c.r.size(); ++j)
                for (std::size_t k = 0; k < c.a.size(); ++k)
                    ASSERT_EQ(at(out, std::int64_t(i), std::int64_t(j), std::int64_t(k)), 100 * c.f[i] + 10 * c.r[j] + c.a[k])
                        << shapeText(c.shape).toStdString() << " " << i << j << k;
    }
    // A map, and a strided view: the transposed map read through its strides.
    const ArrayPtr map = dptest::curveOf(2, 4, [](auto f, auto a) { return 10.0 * double(f) + double(a); });
    // The transposed map is 4 by 2. Reduced to 2 by 1 it keeps rows 1 and 3 and column 1, which
    // are map entries (1, 1) = 11 and (1, 3) = 13.
    const ArrayPtr half = DataProcessing::resize_3d(map->transpose({1, 0}), {2, 1}, 0);
    EXPECT_EQ(half->shape(), (Shape{2, 1}));
    EXPECT_EQ(at(half, 0, 0), 11.0);
    EXPECT_EQ(at(half, 1, 0), 13.0);
    // Even an unchanged shape yields an array with a serial of its own, not the input again.
    EXPECT_NE(DataProcessing::resize_3d(v, v->shape(), 0)->serial(), v->serial());
}

TEST(Resize3d, RefusesOtherOrdersAndShapes) {
    const ArrayPtr v = dptest::randomVolume<float>(2, 3, 4);
    // In turn: an interpolation order other than 0, a target with fewer axes than the volume, an
    // axis of length 0, a null array and a one-dimensional array.
    EXPECT_THROW(DataProcessing::resize_3d(v, {2, 3, 4}, 1), ValueError);
    EXPECT_THROW(DataProcessing::resize_3d(v, {2, 3}, 0), ValueError);
    EXPECT_THROW(DataProcessing::resize_3d(v, {0, 3, 4}, 0), ValueError);
    EXPECT_THROW(DataProcessing::resize_3d(nullptr, {1, 1, 1}, 0), ValueError);
    EXPECT_THROW(DataProcessing::resize_3d(NdArray::zeros(DType::Float32, {4}), {2}, 0), ValueError);
}

TEST(Mat2Gray, ScalesByTheArraysOwnRangeOrByLimits) {
    const ArrayPtr v = NdArray::fromVector<std::uint16_t>({1, 1, 5}, {10, 20, 30, 40, 50});
    const ArrayPtr g = DataProcessing::mat2gray(v);
    EXPECT_EQ(g->dtype(), DType::Float32);
    // Each value becomes (x - 10) / 40, from the array's own minimum 10 and maximum 50.
    EXPECT_EQ(g->toVector<float>(), (std::vector<float>{0.f, 0.25f, 0.5f, 0.75f, 1.f}));
    // Values outside the limits are clipped: 10 goes to 0 and 50 to 1, while 30 becomes (30 - 20)
    // / 20 = 0.5.
    EXPECT_EQ(DataProcessing::mat2gray(v, std::pair{20.0, 40.0})->toVector<float>(), (std::vector<float>{0.f, 0.f, 0.5f, 1.f, 1.f}));
    // Equal limits leave no range to divide by, and the result is zero even for values above them.
    EXPECT_EQ(DataProcessing::mat2gray(v, std::pair{30.0, 30.0})->toVector<float>(), std::vector<float>(5, 0.f));
    // Strided input; NaN skipped for the range and kept.
    const ArrayPtr f = NdArray::fromVector<double>({1, 2, 2}, {std::nan(""), 2.0, 4.0, 6.0});
    // The transpose makes the reading order NaN, 4, 2, 6, so code that ignored the strides would
    // swap the two middle results.
    const auto t = DataProcessing::mat2gray(f->transpose({0, 2, 1}))->toVector<float>();
    EXPECT_TRUE(std::isnan(t[0]));
    EXPECT_EQ(t[1], 0.5f);  // 4 between 2 and 6
    EXPECT_EQ(t[2], 0.0f);
    EXPECT_EQ(t[3], 1.0f);
}

TEST(Mat2Gray, AConstantArrayGivesZerosNotNaN) {
    // Maximum minus minimum is 0 here, so plain scaling would compute 0 / 0. Float and integer
    // input and a single voxel are covered.
    for (const ArrayPtr& v : {NdArray::full<float>({2, 3, 4}, 7.5f), NdArray::full<std::uint8_t>({1, 1, 1}, 3)}) {
        for (float x : DataProcessing::mat2gray(v)->toVector<float>()) ASSERT_EQ(x, 0.0f);
    }
}

TEST(CropForSegmentation, KeepsEveryBoundaryOfAPhantomWithRoomAround) {
    for (const std::int64_t rows : {640, 1024}) {
        strataview::phantom::PhantomOptions o;
        o.frames = 3;
        o.rows = rows;
        o.ascans = 128;
        o.tilt = 0.2;
        const auto p = strataview::phantom::make_phantom(o);
        // The range is half open: top is the first row kept and bottom the first row after the
        // crop, so the new depth is bottom - top.
        const auto [crop, range] = DataProcessing::crop_for_segmentation(DataProcessing::mat2gray(p.oct), SegmentationCropOptions{});
        const auto [top, bottom] = range;
        EXPECT_GE(bottom - top, 416);
        EXPECT_EQ(crop->shape(), (Shape{3, bottom - top, 128}));
        // Row 5 of the crop is row top + 5 of the volume, so adding top brings a row found in the
        // crop back to volume coordinates.
        EXPECT_EQ(at(crop, 1, 5, 7), at(DataProcessing::mat2gray(p.oct), 1, top + 5, 7));
        const auto pvd = p.curves->curve("PVD")->toVector<double>();
        const auto choroid = p.curves->curve("CHOROID")->toVector<double>();
        // The smallest PVD row and the largest CHOROID row must each keep at least 8 rows to the
        // crop's edge.
        EXPECT_GE(*std::min_element(pvd.begin(), pvd.end()) - top, 8.0) << rows;
        EXPECT_GE(bottom - *std::max_element(choroid.begin(), choroid.end()), 8.0) << rows;
    }
}

TEST(CropForSegmentation, TakesTheWholeDepthOfAShallowVolume) {
    const ArrayPtr v = DataProcessing::mat2gray(dptest::randomVolume<std::uint8_t>(2, 100, 16));
    const auto [crop, range] = DataProcessing::crop_for_segmentation(v, SegmentationCropOptions{});
    EXPECT_EQ(range, (std::pair<int, int>{0, 100}));
    EXPECT_EQ(crop->shape(), v->shape());
    SegmentationCropOptions small;
    // A minimum height of 0 is refused, as is a volume without rows.
    small.min_height = 0;
    EXPECT_THROW(DataProcessing::crop_for_segmentation(v, small), ValueError);
    EXPECT_THROW(DataProcessing::crop_for_segmentation(NdArray::zeros(DType::Float32, {2, 0, 3}), {}), ValueError);
}

TEST(ResizeCurveData, ResamplesCurvesFromTheirOwnGridAndKeepsTheStampedSize) {
    auto set = std::make_shared<CurveSet>();
    set->curves.emplace_back("ILM", dptest::curveOf(2, 3, [](auto f, auto a) { return 100.0 + 10.0 * double(f) + double(a); }));
    set->curves.emplace_back("RPEBM", NdArray::full<double>({2, 3}, 300.0));
    // The stamped size differs on purpose from the 2 by 3 grid of the curves: the resampling has
    // to start from the shape of the curve arrays.
    set->volume_size = VolumeSize{4, 500, 6};
    set->flatten_offset = NdArray::full<double>({4, 6}, 2.0);
    const CurveSetPtr out = DataProcessing::resize_curve_data(set, {4, 500, 6});
    EXPECT_EQ(set->curve("ILM")->shape(), (Shape{2, 3})) << "the input set changed";
    ASSERT_EQ(out->curve("ILM")->shape(), (Shape{4, 6}));
    for (double v : out->curve("RPEBM")->toVector<double>()) EXPECT_DOUBLE_EQ(v, 300.0);
    // Bilinear and centre-aligned: the ends repeat, the middle interpolates.
    EXPECT_DOUBLE_EQ(at(out->curve("ILM"), 0, 0), 100.0);
    // The last output pixel lies beyond the last source centre and repeats it: 100 + 10 * 1 + 2 =
    // 112.
    EXPECT_DOUBLE_EQ(at(out->curve("ILM"), 3, 5), 112.0);
    // Frame 1 of 4 lies at 1.5 * 2 / 4 - 0.5 = 0.25 and A-scan 2 of 6 at 2.5 * 3 / 6 - 0.5 = 0.75
    // of the source grid, which gives 103.25.
    EXPECT_DOUBLE_EQ(at(out->curve("ILM"), 1, 2), 100.0 + 10.0 * 0.25 + 0.75);
    EXPECT_EQ(out->volume_size, (VolumeSize{4, 500, 6}));
    EXPECT_EQ(out->flatten_offset->shape(), (Shape{4, 6}));

    // With no stamped size, the requested size is stamped on the result, and an offset on the
    // curves' 2 by 3 grid is brought to 4 by 6.
    set->volume_size.reset();
    set->flatten_offset = NdArray::full<double>({2, 3}, 5.0);
    const CurveSetPtr stamped = DataProcessing::resize_curve_data(set, {4, 500, 6});
    EXPECT_EQ(stamped->volume_size, (VolumeSize{4, 500, 6}));
    EXPECT_EQ(stamped->flatten_offset->shape(), (Shape{4, 6}));
    EXPECT_THROW(DataProcessing::resize_curve_data(nullptr, {1, 1, 1}), ValueError);
    EXPECT_THROW(DataProcessing::resize_curve_data(set, {0, 1, 1}), ValueError);
}
