// Key-frame interpolation on plain grids: neighbour choice, range
// normalisation and the straight stretches between key frames.

#include "StrataPanel/KeyFrameInterpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace strataview::interp;

namespace {

struct ClosestCase {
    std::vector<int> arr;
    int v, d;
    std::vector<int> expected;
};

TEST(KeyFrameInterpolation, ClosestNeighboursWithinTheDistance) {
    const std::vector<ClosestCase> cases{
        {{3, 10, 17}, 10, 5, {10}},
        {{6, 10, 13}, 10, 5, {6, 10, 13}},
        {{}, 4, 2, {4}},
        {{1, 2, 8, 9}, 5, 4, {2, 5, 8}},    // the nearest on each side
        {{7, 3}, 5, 2, {3, 5, 7}},          // unordered input
        {{4, 6}, 5, 0, {5}},                // distance 0: nothing besides v
        {{2}, 5, 3, {2, 5}},
        {{8}, 5, 3, {5, 8}},
        {{5}, 5, 3, {5}},                   // v itself is neither below nor above
    };
    for (const auto& c : cases) EXPECT_EQ(get_closest_within(c.arr, c.v, c.d), c.expected) << c.v << " " << c.d;
}

struct RangeCase {
    double frame, first, end;
    int expectedFrame, expectedFirst, expectedLast;
};

TEST(KeyFrameInterpolation, RangesRoundAndClip) {
    constexpr int F = 50, W = 64;
    const std::vector<RangeCase> cases{
        {12.5, 0, 4, 12, 0, 3},          // halves go to the even frame
        {13.5, 0, 4, 14, 0, 3},
        {20, 20.7, 40.2, 20, 20, 40},    // first rounded down, end up (exclusive)
        {-3, -5, 10, 0, 0, 9},           // clipped to the grid
        {99, 60, 90, F - 1, 60, W - 1},
        {5, 30, 10, 5, 30, 29},          // an end before the first marks nothing
        {5, 70, 80, 5, 64, 63},
        {std::nan(""), 1, 2, 0, 1, 1},
    };
    for (const auto& c : cases) {
        const CorrectedCells cells = normaliseRange(c.frame, c.first, c.end, F, W);
        EXPECT_EQ(cells.frame, c.expectedFrame) << c.frame;
        EXPECT_EQ(cells.columns.first, c.expectedFirst) << c.first;
        EXPECT_EQ(cells.columns.last, c.expectedLast) << c.end;
    }
}

class Grid : public ::testing::Test {
protected:
    static constexpr int F = 30, W = 6;
    std::vector<double> curve = std::vector<double>(F * W, 0.0);
    std::vector<std::uint8_t> marks = std::vector<std::uint8_t>(F * W, 0);

    double& at(int f, int c) { return curve[static_cast<std::size_t>(f * W + c)]; }
    void setFrame(int f, double v) {
        for (int c = 0; c < W; ++c) at(f, c) = v + c;
    }
    std::vector<Stretch> correct(int f, int first, int end, int step) {
        return interpolateKeyFrames({curve, marks, F, W}, normaliseRange(f, first, end, F, W), step);
    }
};

TEST_F(Grid, TheFirstCorrectionOnlyMarks) {
    for (int f = 0; f < F; ++f) setFrame(f, 100 + f);
    const auto before = curve;
    EXPECT_TRUE(correct(10, 1, 4, 5).empty());
    EXPECT_EQ(curve, before);
    for (int c = 0; c < W; ++c) EXPECT_EQ(marks[10 * W + c], c >= 1 && c < 4 ? 1 : 0) << c;
}

TEST_F(Grid, TwoKeyFramesWithinTheStepDrawAStraightLine) {
    for (int f = 0; f < F; ++f) setFrame(f, 500);
    setFrame(10, 100);
    correct(10, 0, W, 5);
    setFrame(14, 140);
    const auto stretches = correct(14, 0, W, 5);
    ASSERT_EQ(stretches.size(), static_cast<std::size_t>(W));
    EXPECT_EQ(stretches.front(), (Stretch{0, 10, 14}));
    for (int c = 0; c < W; ++c) {
        for (int f = 10; f <= 14; ++f) EXPECT_DOUBLE_EQ(at(f, c), 100 + 10 * (f - 10) + c) << f << "," << c;
        EXPECT_DOUBLE_EQ(at(9, c), 500 + c);
        EXPECT_DOUBLE_EQ(at(15, c), 500 + c);
    }
}

TEST_F(Grid, KeyFramesFartherThanTheStepAreLeftAlone) {
    for (int f = 0; f < F; ++f) setFrame(f, 500);
    setFrame(10, 100);
    correct(10, 0, W, 3);
    setFrame(14, 140);
    EXPECT_TRUE(correct(14, 0, W, 3).empty());
    for (int f = 11; f <= 13; ++f) EXPECT_DOUBLE_EQ(at(f, 0), 500);
}

TEST_F(Grid, ACorrectionBetweenKeyFramesDrawsBothSidesSeparately) {
    for (int f = 0; f < F; ++f) setFrame(f, 0);
    setFrame(10, 100);
    correct(10, 0, W, 5);
    setFrame(14, 140);
    correct(14, 0, W, 5);
    setFrame(12, 200);
    const auto stretches = correct(12, 0, W, 5);
    ASSERT_EQ(stretches.size(), 2u * W);
    EXPECT_DOUBLE_EQ(at(11, 0), 150);  // between 100 at 10 and 200 at 12
    EXPECT_DOUBLE_EQ(at(13, 0), 170);  // between 200 at 12 and 140 at 14
    EXPECT_DOUBLE_EQ(at(12, 0), 200);
}

TEST_F(Grid, StepZeroMarksButNeverInterpolates) {
    setFrame(10, 100);
    correct(10, 0, W, 0);
    setFrame(11, 7);
    EXPECT_TRUE(correct(12, 0, W, 0).empty());
    EXPECT_EQ(marks[12 * W], 1);
    EXPECT_DOUBLE_EQ(at(11, 0), 7);
}

TEST_F(Grid, ColumnsOutsideTheCorrectionFollowTheirOwnKeyFrames) {
    for (int f = 0; f < F; ++f) setFrame(f, 0);
    setFrame(6, 60);
    correct(6, 0, W, 8);  // every column keyed at 6
    setFrame(10, 100);
    correct(10, 2, 3, 8);  // only column 2 corrected at 10
    // Every column with a key frame within the step is drawn through frame 10's
    // present values, the corrected stretch or not.
    for (int c = 0; c < W; ++c) EXPECT_DOUBLE_EQ(at(8, c), (60 + c + 100 + c) / 2.0) << c;
}

}  // namespace
