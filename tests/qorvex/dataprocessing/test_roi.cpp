/*
 * Checks that calculate_roi finds the range of rows that holds the retina in a volume of frames x
 * rows x A-scans. Phantoms with known boundary curves supply the truth: the returned range must
 * enclose them without reaching up to row 0. Further tests pad the depth, reorder the memory and
 * add non-finite voxels, none of which may move the range noticeably, and volumes without a
 * detectable band must raise ValueError.
 */
#include "volumes.h"

#include "phantom.h"
#include "qorvex/core/errors.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qorvex;
using namespace dptest;

namespace {

strataview::phantom::Phantom phantomOf(DType dtype) {
    return strataview::phantom::make_phantom({.frames = 8, .rows = 256, .ascans = 64, .dtype = dtype});
}

// Depth range of the ground truth: the top boundary's highest row and the
// bottom boundary's lowest.
std::pair<double, double> retina(const strataview::phantom::Phantom& ph) {
    // Rows count downwards, so the highest point of the top boundary is its minimum and the lowest
    // point of the bottom one its maximum.
    const auto top = ph.curves->curve("PVD")->toVector<double>();
    const auto bottom = ph.curves->curve("CHOROID")->toVector<double>();
    return {*std::min_element(top.begin(), top.end()), *std::max_element(bottom.begin(), bottom.end())};
}

}  // namespace

TEST(CalculateRoi, CoversTheRetinaAndLeavesOutTheVitreous) {
    for (DType d : {DType::UInt8, DType::UInt16, DType::Float32}) {
        SCOPED_TRACE(dtypeName(d));
        const auto ph = phantomOf(d);
        const auto [top, bottom] = DataProcessing::calculate_roi(ph.oct);
        const auto [first, last] = retina(ph);
        EXPECT_GT(top, 0);
        EXPECT_LE(top, first);
        EXPECT_GE(bottom, last);
        // The bottom may equal 256, one past the last row 255.
        EXPECT_LE(bottom, 256);
    }
}

TEST(CalculateRoi, DeepVolumesEndBelowTheTissue) {
    // The same retina in a volume twice as deep, padded with background.
    const auto ph = phantomOf(DType::UInt16);
    const auto v = ph.oct;
    ArrayBuilder b(DType::UInt16, {8, 512, 64});
    auto* p = b.data<std::uint16_t>();
    // The fill comes first because the copy below writes only rows 0 to 255 of each frame; rows
    // 256 to 511 keep the 300.
    std::fill_n(p, b.size(), std::uint16_t{300});
    for (std::int64_t f = 0; f < 8; ++f)
        for (std::int64_t r = 0; r < 256; ++r)
            for (std::int64_t a = 0; a < 64; ++a) p[(f * 512 + r) * 64 + a] = v->at<std::uint16_t>({f, r, a});
    const auto [top, bottom] = DataProcessing::calculate_roi(std::move(b).finish());
    EXPECT_LE(top, retina(ph).first);
    EXPECT_GE(bottom, retina(ph).second);
    // Well short of 512, so a range that simply runs on to the end of the volume fails.
    EXPECT_LT(bottom, 400);
}

TEST(CalculateRoi, ViewsInAnyMemoryOrderGiveTheSameRange) {
    const auto v = phantomOf(DType::UInt16).oct;
    // The ranges are compared exactly, so the result must not depend on the order in which voxels
    // are visited.
    const auto expected = DataProcessing::calculate_roi(v);
    // Frames and A-scans swapped and mirrored; and depth as the innermost axis in memory.
    EXPECT_EQ(DataProcessing::calculate_roi(v->transpose({2, 1, 0})->flip(0)), expected);
    // Each of these axis swaps is its own inverse: the copy fixes the new memory order and the
    // second transpose restores the shape, so only the strides differ from v.
    EXPECT_EQ(DataProcessing::calculate_roi(v->transpose({0, 2, 1})->copy()->transpose({0, 2, 1})), expected);
    EXPECT_EQ(DataProcessing::calculate_roi(v->transpose({1, 0, 2})->copy()->transpose({1, 0, 2})), expected);
}

TEST(CalculateRoi, NonFiniteVoxelsAreSkipped) {
    const auto v = phantomOf(DType::Float32).oct;
    auto values = v->toVector<float>();
    // A step of 97 is 33 modulo 64, which is odd, so the NaNs wander through all 64 A-scans
    // instead of emptying a few.
    for (std::size_t i = 0; i < values.size(); i += 97) values[i] = std::numeric_limits<float>::quiet_NaN();
    values[5] = std::numeric_limits<float>::infinity();
    values[11] = -std::numeric_limits<float>::infinity();
    const auto [top, bottom] = DataProcessing::calculate_roi(NdArray::fromVector<float>(v->shape(), values));
    const auto [top0, bottom0] = DataProcessing::calculate_roi(v);
    // Leaving out about one voxel in a hundred may shift an edge by a row, but an infinity that
    // got into the sums would do far more.
    EXPECT_NEAR(top, top0, 1);
    EXPECT_NEAR(bottom, bottom0, 1);
}

TEST(CalculateRoi, UnusableVolumesAreValueErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Constant volumes have no contrast to find an edge in. Noise has contrast but no band of
    // tissue, and must be refused rather than given an arbitrary range.
    const std::vector<std::pair<const char*, ArrayPtr>> cases{
        {"null", nullptr},
        {"2-D", NdArray::full<float>({20, 30}, 1.0f)},
        {"no voxel", NdArray::zeros(DType::UInt16, {0, 20, 30})},
        {"zeros", NdArray::zeros(DType::UInt16, {4, 20, 30})},
        {"constant", NdArray::full<float>({4, 20, 30}, 7.0f)},
        {"all NaN", NdArray::full<double>({4, 20, 30}, nan)},
        {"noise", randomVolume<std::uint16_t>(8, 64, 64)},
    };
    for (const auto& [name, volume] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(DataProcessing::calculate_roi(volume), ValueError);
    }
}
