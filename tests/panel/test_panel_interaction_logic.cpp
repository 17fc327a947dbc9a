// The arithmetic of the panel's interaction handlers, without widgets: arrow
// key steps, positions turned into indices, pixel read-out texts, and the
// checked write-back of an edited boundary row.

#include "StrataPanel/PanelInteraction.h"
#include "StrataPanel/HostReads.h"
#include "StrataPanel/StrataPanel.h"

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using qorvex::ArrayPtr;
using qorvex::NdArray;
using strata_panel::steppedFrame;

// NaN never equals itself, so tests below check a stored NaN with std::isnan and a refused NaN by
// an empty optional, not by comparing values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- arrow keys

struct StepCase {
    const char* name;
    int key, frame, minimum, maximum, step;
    // Empty means the key isn't one that steps frames. That differs from a step that leads
    // nowhere: Down on frame 10 of 10 still returns 10.
    std::optional<int> expected;
};

class FrameSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(FrameSteps, ClampAtBothEndsAndByTheStep) {
    const StepCase& c = GetParam();
    EXPECT_EQ(steppedFrame(c.key, c.frame, c.minimum, c.maximum, c.step), c.expected);
}

// Up and Down move by one whatever the step, so 5 with step 3 gives 6 or 4. Left and Right move by
// the step and stop at the ends: 98 + 5 = 103 becomes 100, and 3 - 5 = -2 becomes 1. With the
// largest int as step, 40 + step doesn't fit an int, so the clamp has to work without forming that
// sum in int. Step zero returns the same frame, not an empty result.
INSTANTIATE_TEST_SUITE_P(
    Keys, FrameSteps,
    ::testing::Values(StepCase{"DownOneFrame", Qt::Key_Down, 5, 1, 10, 3, 6},
                      StepCase{"UpOneFrame", Qt::Key_Up, 5, 1, 10, 3, 4},
                      StepCase{"DownAtTheLastFrame", Qt::Key_Down, 10, 1, 10, 3, 10},
                      StepCase{"UpAtTheFirstFrame", Qt::Key_Up, 1, 1, 10, 3, 1},
                      StepCase{"RightByTheStepToTheEnd", Qt::Key_Right, 98, 1, 100, 5, 100},
                      StepCase{"LeftByTheStepToTheStart", Qt::Key_Left, 3, 1, 100, 5, 1},
                      StepCase{"RightByTheStep", Qt::Key_Right, 40, 1, 100, 5, 45},
                      StepCase{"LeftByTheStep", Qt::Key_Left, 40, 1, 100, 5, 35},
                      StepCase{"RightWithStepZero", Qt::Key_Right, 40, 1, 100, 0, 40},
                      StepCase{"LeftWithStepZero", Qt::Key_Left, 40, 1, 100, 0, 40},
                      StepCase{"RightWithAHugeStep", Qt::Key_Right, 40, 1, 100, std::numeric_limits<int>::max(), 100},
                      StepCase{"LeftWithAHugeStep", Qt::Key_Left, 40, 1, 100, std::numeric_limits<int>::max(), 1},
                      StepCase{"OtherKey", Qt::Key_A, 40, 1, 100, 5, std::nullopt},
                      StepCase{"ControlKey", Qt::Key_Control, 40, 1, 100, 5, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- positions to indices

TEST(PositionIndex, RoundsHalfToEvenAndRefusesNonFiniteOrHuge) {
    // Ties go to the even neighbour: 10.5 gives 10, but 11.5 gives 12. The int range is judged
    // after rounding, so 2147483647.4 still rounds to the largest int, while 2147483648.0 is
    // refused.
    const std::vector<std::pair<double, std::optional<int>>> cases{
        {10.5, 10}, {11.5, 12}, {-0.5, 0}, {-1.5, -2}, {3.49, 3}, {3.51, 4},
        {2147483647.4, 2147483647}, {-2147483648.4, std::numeric_limits<int>::min()},
        {2147483648.0, std::nullopt}, {-2147483649.0, std::nullopt}, {1e300, std::nullopt},
        {kNaN, std::nullopt}, {kInf, std::nullopt}, {-kInf, std::nullopt}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(strata_panel::roundedIndex(value), expected) << value;
}

// The scale divides the coordinate, and count is the number of A-scans that the index has to stay
// within. An empty expectation stands for a coordinate that yields no index.
struct SlowCase {
    double coordinate, scale;
    int count;
    std::optional<int> expected;
};

TEST(IndicatorPosition, SlowIndexIsRoundedLessOneAndClipped) {
    // The index is coordinate / scale, rounded half to even, less one, then clipped to 0 .. count
    // - 1. With 9.0 and scale 2.0 that is 4.5, then 4, then 3. Unlike roundedIndex, huge values
    // are clipped to an end and not refused; only NaN gives no index. A count of 0 is treated as
    // 1, which keeps the upper limit at 0 and not -1.
    const std::vector<SlowCase> cases{
        {0.4, 1.0, 256, 0},      // 0 - 1 clipped to 0
        {300.0, 1.0, 256, 255},  // past the last A-scan
        {3.5, 1.0, 10, 3},       // 4 - 1
        {2.5, 1.0, 10, 1},       // 2 - 1
        {10.0, 2.0, 256, 4},     // 5 - 1
        {9.0, 2.0, 256, 3},      // 4.5 to 4, less 1
        {5.0, 1.0, 0, 0},        // no A-scans counts as one
        {1e300, 1.0, 64, 63},
        {-1e300, 1.0, 64, 0},
        {kNaN, 1.0, 64, std::nullopt}};
    for (const SlowCase& c : cases)
        EXPECT_EQ(strata_panel::indicatorSlowIndex(c.coordinate, c.scale, c.count), c.expected) << c.coordinate;
}

// ---- pixel read-out text

struct PixelCase {
    // Here x is the column and y the row, while the arrays are shaped rows, columns and, for
    // colour, channels. A lookup has to swap the pair: x = 2, y = 1 reads element {1, 2}.
    const char* name;
    ArrayPtr image;
    int x, y;
    std::optional<QString> expected;
};

class PixelText : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelText, ReadsTheElementUnderThePointer) {
    const PixelCase& c = GetParam();
    EXPECT_EQ(strata_panel::_pixel_value_text(c.image, c.x, c.y), c.expected);
}

// Both images are two rows of three, so a mix-up of x and y shows: x = 1, y = 0 must read 137 and
// not the 3 that starts the second row.
ArrayPtr floatGrey() { return NdArray::fromVector<float>({2, 3}, {0.f, 137.254f, 2.f, 3.f, 4.f, 5.f}); }
ArrayPtr intGrey() { return NdArray::fromVector<std::int32_t>({2, 3}, {0, 137, 2, 3, 4, -7}); }

// A point outside the image, on either side of either axis, gives no text, and so does an array of
// one dimension even though its element 0 exists. The third dimension decides on brackets, not the
// number of channels: one channel still prints as [2.5]. In ByteColour, x = 1 skips the first
// three bytes and reads 12, 200, 7. NaN is a value like others and prints as nan.
INSTANTIATE_TEST_SUITE_P(
    Images, PixelText,
    ::testing::Values(
        PixelCase{"NoImage", nullptr, 0, 0, std::nullopt},
        PixelCase{"FloatGrey", floatGrey(), 1, 0, QStringLiteral("index: 137.25")},
        PixelCase{"IntGrey", intGrey(), 1, 0, QStringLiteral("index: 137")},
        PixelCase{"NegativeInt", intGrey(), 2, 1, QStringLiteral("index: -7")},
        PixelCase{"ColumnPastTheEnd", intGrey(), 3, 0, std::nullopt},
        PixelCase{"RowPastTheEnd", intGrey(), 0, 2, std::nullopt},
        PixelCase{"NegativeRow", intGrey(), 0, -1, std::nullopt},
        PixelCase{"NegativeColumn", intGrey(), -1, 0, std::nullopt},
        PixelCase{"OneDimension", NdArray::fromVector<double>({3}, {1.0, 2.0, 3.0}), 0, 0, std::nullopt},
        PixelCase{"FloatColour", NdArray::fromVector<double>({1, 1, 3}, {0.5, 1234567.0, 0.25}), 0, 0,
                  QStringLiteral("index: [0.5, 1.23457e+06, 0.25]")},
        PixelCase{"ByteColour", NdArray::fromVector<std::uint8_t>({1, 2, 3}, {0, 0, 0, 12, 200, 7}), 1, 0,
                  QStringLiteral("index: [12, 200, 7]")},
        PixelCase{"OneChannel", NdArray::fromVector<float>({1, 1, 1}, {2.5f}), 0, 0, QStringLiteral("index: [2.5]")},
        PixelCase{"Boolean", NdArray::fromVector<bool>({1, 1}, {true}), 0, 0, QStringLiteral("index: True")},
        PixelCase{"FloatNaN", NdArray::fromVector<double>({1, 1}, {kNaN}), 0, 0, QStringLiteral("index: nan")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- edit write-back

constexpr std::int64_t kFrames = 4, kAscans = 5;

// Three boundaries; boundary b holds 100 b + 10 f + a at frame f, A-scan a.
qorvex::CurveSet threeBoundaries(qorvex::DType dtype = qorvex::DType::Float64) {
    qorvex::CurveSet set;
    for (int b = 0; b < 3; ++b) {
        std::vector<double> v;
        // Frames form the outer loop and A-scans the inner one, which matches the row-major
        // {kFrames, kAscans} shape. Boundary 1 at frame 2, A-scan 3 holds 123, so a wrong value
        // tells which index went astray.
        for (std::int64_t f = 0; f < kFrames; ++f)
            for (std::int64_t a = 0; a < kAscans; ++a) v.push_back(100.0 * b + 10.0 * f + double(a));
        // The boundaries go in as B0, B1, B2, and the tests address them by this position. The
        // values are made as doubles and converted last, so an Int32 set holds the same numbers.
        set.curves.emplace_back(QStringLiteral("B%1").arg(b), NdArray::fromVector<double>({kFrames, kAscans}, v)->astype(dtype));
    }
    return set;
}

// Copies one frame's row out as doubles, whatever the element type or strides of the array, so
// tests can compare rows without caring how they are stored.
std::vector<double> row(const ArrayPtr& a, std::int64_t f) { return a->take(0, f)->toVector<double>(); }

TEST(EditWriteBack, NotFlattenedStoresTheCurveAsDeliveredAndReadsNoOffset) {
    qorvex::CurveSet set = threeBoundaries();
    // The offset is set on purpose although the edit isn't flattened. Were it applied, 1.5 would
    // be stored as -3.5.
    set.flatten_offset = NdArray::full<double>({1}, 5.0);
    const std::vector<double> curve{1.5, 2.5, 3.5, 4.5, 5.5};
    const auto edit = strata_panel::editedBoundaryRow(set, 1, 2, curve, false);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->key, "B1");
    EXPECT_EQ(edit->values->dtype(), qorvex::DType::Float64);
    EXPECT_EQ(row(edit->values, 2), curve);
    // The frames around the edited one must come through unchanged; frame 2 is left out because it
    // was checked against the curve above.
    for (std::int64_t f : {0, 1, 3}) EXPECT_EQ(row(edit->values, f), row(set.curves[1].second, f)) << f;
    // The stored array itself is untouched: the edit is a new array.
    EXPECT_EQ(row(set.curves[1].second, 2), (std::vector<double>{120, 121, 122, 123, 124}));
}

// One kind of flatten offset and the row that should be stored for the curve 50 .. 54. A null
// offset stands for a set that has none.
struct OffsetCase {
    const char* name;
    ArrayPtr offset;
    std::vector<double> expectedRow;
};

class EditOffsets : public ::testing::TestWithParam<OffsetCase> {};

// A flattened curve was drawn with the offset added, so storing it takes the offset off again: 50
// with offset 5 becomes 45. The last argument, true, is what turns this on.
TEST_P(EditOffsets, AFlattenedEditIsStoredUnflattened) {
    qorvex::CurveSet set = threeBoundaries();
    set.flatten_offset = GetParam().offset;
    const std::vector<double> curve{50, 51, 52, 53, 54};
    const auto edit = strata_panel::editedBoundaryRow(set, 0, 1, curve, true);
    ASSERT_TRUE(edit);
    EXPECT_EQ(row(edit->values, 1), GetParam().expectedRow);
}

// The offset at frame f, A-scan a is 100 f + a, different for each element. Taking the row of
// frame 0 instead of frame 1 would give 50 throughout and not the expected -50.
std::vector<double> perFrameOffsets() {
    std::vector<double> v;
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (std::int64_t a = 0; a < kAscans; ++a) v.push_back(double(f * 100 + a));
    return v;
}

// A single value, shaped {1} or with no dimensions and of integer type, applies to the whole row.
// A full array supplies only the row of the edited frame: 50 - 100, 51 - 101 and so on all give
// -50. Without an offset the flattened flag changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Offsets, EditOffsets,
    ::testing::Values(OffsetCase{"Scalar", NdArray::full<double>({1}, 5.0), {45, 46, 47, 48, 49}},
                      OffsetCase{"ZeroDimensional", NdArray::full<std::int32_t>({}, 5), {45, 46, 47, 48, 49}},
                      OffsetCase{"None", nullptr, {50, 51, 52, 53, 54}},
                      // Row 1 of the offsets is 100, 101, ... 104.
                      OffsetCase{"PerFrame", NdArray::fromVector<double>({kFrames, kAscans}, perFrameOffsets()),
                                 {-50, -50, -50, -50, -50}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    int idx, frame;
    std::vector<double> curve;
    ArrayPtr offset;  // used flattened when set
};

class EditRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EditRefusals, AnEditThatDoesNotFitIsRefusedWithAReason) {
    const RefusalCase& c = GetParam();
    qorvex::CurveSet set = threeBoundaries();
    set.flatten_offset = c.offset;
    QString why;
    // The offset doubles as the switch: a case with one is run as a flattened edit, the others as
    // plain ones. The reason is an optional out-parameter, which the accepted edits in this file
    // leave out.
    EXPECT_FALSE(strata_panel::editedBoundaryRow(set, c.idx, c.frame, c.curve, c.offset != nullptr, &why));
    EXPECT_FALSE(why.isEmpty());
}

// Five finite values, as many as there are A-scans, so in cases that use it the curve itself is
// not what gets the edit refused.
const std::vector<double> kFive{1, 2, 3, 4, 5};

// Each case breaks one rule. Valid boundaries are 0 .. 2 and valid frames 0 .. 3, so 3 and 4 are
// the first ones past the end. A single depth isn't spread over the row, although a single offset
// is. An offset of {3, 5} fits in width but has no row for frame 3, and a third dimension is
// refused even when its length is 1.
INSTANTIATE_TEST_SUITE_P(
    Refusals, EditRefusals,
    ::testing::Values(
        RefusalCase{"BoundaryPastTheEnd", 3, 0, kFive, nullptr},
        RefusalCase{"NegativeBoundary", -1, 0, kFive, nullptr},
        RefusalCase{"FramePastTheEnd", 0, 4, kFive, nullptr},
        RefusalCase{"NegativeFrame", 0, -1, kFive, nullptr},
        RefusalCase{"ShortCurve", 0, 0, {1, 2, 3, 4}, nullptr},
        RefusalCase{"LongCurve", 0, 0, {1, 2, 3, 4, 5, 6}, nullptr},
        RefusalCase{"OneValueIsNotSpreadOverTheRow", 0, 0, {7}, nullptr},
        RefusalCase{"InfiniteDepth", 0, 0, {1, 2, kInf, 4, 5}, nullptr},
        RefusalCase{"OffsetWithoutTheFrame", 0, 3, kFive, NdArray::zeros(qorvex::DType::Float64, {3, kAscans})},
        RefusalCase{"OffsetOfAnotherWidth", 0, 0, kFive, NdArray::zeros(qorvex::DType::Float64, {kFrames, 4})},
        RefusalCase{"OffsetOfThreeDimensions", 0, 0, kFive, NdArray::zeros(qorvex::DType::Float64, {1, kFrames, kAscans})}),
    [](const auto& info) { return std::string(info.param.name); });

// NaN marks a gap in a boundary and has to survive the write-back, while infinity is refused
// above. Int32 can hold neither NaN nor 2.25, so the whole boundary is widened to Float64, with
// the other frames keeping their values.
TEST(EditWriteBack, GapsAreKeptAndIntegerBoundariesBecomeFloat64) {
    const qorvex::CurveSet set = threeBoundaries(qorvex::DType::Int32);
    const std::vector<double> curve{kNaN, 2.25, 3.5, kNaN, 5.75};
    const auto edit = strata_panel::editedBoundaryRow(set, 2, 0, curve, false);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->values->dtype(), qorvex::DType::Float64);
    const std::vector<double> stored = row(edit->values, 0);
    EXPECT_TRUE(std::isnan(stored[0]) && std::isnan(stored[3]));
    EXPECT_EQ(stored[1], 2.25);
    EXPECT_EQ(stored[4], 5.75);
    EXPECT_EQ(row(edit->values, 3), (std::vector<double>{230, 231, 232, 233, 234}));
}

TEST(EditWriteBack, ANonContiguousBoundaryIsCopiedInOrder) {
    qorvex::CurveSet set = threeBoundaries();
    // A transposed view of an A-scans x frames array: the same values, other strides.
    std::vector<double> t;
    // Here A-scans form the outer loop, so the memory runs 0, 10, 20, 30, 1 and so on. Transposed,
    // element {f, a} is again 10 f + a, the same as B0. A copy that followed memory instead of
    // strides would put those first five numbers into frame 0.
    for (std::int64_t a = 0; a < kAscans; ++a)
        for (std::int64_t f = 0; f < kFrames; ++f) t.push_back(10.0 * f + double(a));
    set.curves[0].second = NdArray::fromVector<double>({kAscans, kFrames}, t)->transpose({1, 0});
    // The test means something only while the transpose is a view; a packed copy would pass even
    // with a copy that ignores strides.
    ASSERT_FALSE(set.curves[0].second->isContiguous());
    const auto edit = strata_panel::editedBoundaryRow(set, 0, 1, kFive, false);
    ASSERT_TRUE(edit);
    EXPECT_EQ(row(edit->values, 0), (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ(row(edit->values, 1), kFive);
    EXPECT_EQ(row(edit->values, 3), (std::vector<double>{30, 31, 32, 33, 34}));
}

// The region carries the boundary's key rather than its position, next to the frame and the two
// A-scan ends as given. Boundary, frame and both ends are checked, and one that doesn't fit gives
// no region: position 3 of three, frame 4 of four, or an end that isn't finite.
TEST(EditRegion, NamesTheEditedBoundaryAndRefusesWhatDoesNotFit) {
    const qorvex::CurveSet set = threeBoundaries();
    const auto region = strata_panel::editedRegion(set, 2, 3, {1.0, 4.0});
    ASSERT_TRUE(region);
    EXPECT_EQ(region->key, "B2");
    EXPECT_EQ(region->frame, 3);
    EXPECT_EQ(region->firstAscan, 1.0);
    EXPECT_EQ(region->lastAscan, 4.0);
    EXPECT_FALSE(strata_panel::editedRegion(set, 3, 0, {1.0, 4.0}));
    EXPECT_FALSE(strata_panel::editedRegion(set, 0, 4, {1.0, 4.0}));
    EXPECT_FALSE(strata_panel::editedRegion(set, 0, 0, {kNaN, 4.0}));
    EXPECT_FALSE(strata_panel::editedRegion(set, 0, 0, {0.0, kInf}));
}

}  // namespace
