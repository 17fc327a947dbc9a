/*
 * Checks that flattening moves each A-scan along the depth axis until a reference boundary lies on
 * one common row, and that the move can be undone. flatten_oct_octa returns the shifted volumes
 * with one offset per frame and A-scan and a single baseline, tied by reference + offset =
 * baseline. roll_volume applies such an offset map and roll_volume_inverse takes it back, except
 * for rows that were pushed out of the volume and come back as 0. The parameterised tests hold for
 * both methods; the later ones cover where the methods differ, element types, memory layouts, axis
 * orders and refused arguments.
 */
#include "volumes.h"

#include "phantom.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/value.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qorvex;
using namespace dptest;

namespace {

// Three different extents, so that swapped axes show up as a wrong shape or a wrong voxel.
constexpr std::int64_t F = 5, R = 40, A = 12;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A uint16 volume of zeros with 1000 on the reference row and 500 on a second
// boundary five rows above it, in every A-scan.
ArrayPtr markerVolume(const ArrayPtr& reference) {
    // The reference must stay within rows 5 to 39, because the second marker is written five rows
    // higher without a bounds check. parabola() gives rows 18 to 28, so its upper markers fall on
    // rows 13 to 23.
    ArrayBuilder b(DType::UInt16, {F, R, A});
    auto* p = b.data<std::uint16_t>();
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) {
            const auto r = static_cast<std::int64_t>(std::lround(at(reference, f, a)));
            p[(f * R + r) * A + a] = 1000;
            p[(f * R + r - 5) * A + a] = 500;
        }
    return std::move(b).finish();
}

// A parabola along the A-scans that moves with the frame: a fitted surface
// reproduces it exactly.
ArrayPtr parabola() {
    // Rounding to whole rows lets the tests compare reference + offset with the baseline exactly.
    // Frame 4, A-scan 0 gives 18 + 6 + 3.6 = 27.6, hence row 28.
    return curveOf(F, A, [](std::int64_t f, std::int64_t a) { return std::round(18.0 + 1.5 * f + 0.1 * (a - 6) * (a - 6)); });
}

// Every voxel of `restored` equals `original` where the shifted row stayed
// inside the volume, and is 0 where it left it.
void expectRestored(const ArrayPtr& original, const ArrayPtr& restored, const ArrayPtr& offset) {
    // A failed ASSERT leaves only this helper, not the calling test. Checking the shape first
    // keeps the loops below within both arrays.
    ASSERT_EQ(restored->shape(), original->shape());
    ASSERT_EQ(restored->dtype(), original->dtype());
    const std::int64_t f0 = original->dim(0), r0 = original->dim(1), a0 = original->dim(2);
    for (std::int64_t f = 0; f < f0; ++f)
        for (std::int64_t a = 0; a < a0; ++a) {
            const auto off = static_cast<std::int64_t>(at(offset, f, a));
            for (std::int64_t r = 0; r < r0; ++r) {
                // With 40 rows and an offset of -5, rows 0 to 4 leave at the top and must read 0
                // afterwards, while row 5 moves to row 0 and has to come back.
                const bool stayed = r + off >= 0 && r + off < r0;
                ASSERT_EQ(at(restored, f, r, a), stayed ? at(original, f, r, a) : 0.0) << f << "," << r << "," << a;
            }
        }
}

// The parameter is the method name handed to FlattenOptions, so a test written with TEST_P must
// hold for both ways of choosing the offsets.
class BothMethods : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(BothMethods, ReferenceLandsOnTheBaselineAndCurvesMoveByTheOffset) {
    const auto ref = parabola();
    const auto volume = markerVolume(ref);
    const auto res = DataProcessing::flatten_oct_octa(volume, nullptr, {.method = GetParam(), .reference_curve = ref});

    EXPECT_FALSE(res.octa);
    EXPECT_EQ(res.permute, (std::array<int, 3>{0, 1, 2}));
    ASSERT_EQ(res.oct->shape(), volume->shape());
    ASSERT_EQ(res.offset->shape(), (Shape{F, A}));
    EXPECT_GT(res.baseline, 0);
    EXPECT_LT(res.baseline, R);
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) {
            // The offset is added to a row number: a reference at row 18 with a baseline of 25
            // would need +7, which moves the tissue deeper.
            const double off = at(res.offset, f, a);
            EXPECT_EQ(at(ref, f, a) + off, res.baseline);
            // Any depth p of the original volume is row p + offset of the flattened one.
            EXPECT_EQ(at(res.oct, f, res.baseline, a), 1000);
            // The second boundary has to end up five rows above the baseline, which shows that the
            // A-scan moves as a whole and is not stretched.
            EXPECT_EQ(at(res.oct, f, static_cast<std::int64_t>(at(ref, f, a) - 5 + off), a), 500);
        }
}

TEST_P(BothMethods, InverseRestoresTheRowsThatStayedInside) {
    // A reference whose swings push rows out at the top and at the bottom.
    const auto ref = curveOf(F, A, [](std::int64_t f, std::int64_t a) { return a < 6 ? 3.0 + f : 36.0 - f; });
    const auto volume = randomVolume<std::uint16_t>(F, R, A);
    // A different seed and element type from the OCT volume, so a mix-up of the two outputs cannot
    // pass unnoticed.
    const auto octa = randomVolume<float>(F, R, A, 2);
    const auto res = DataProcessing::flatten_oct_octa(volume, octa, {.method = GetParam(), .reference_curve = ref});

    expectRestored(volume, DataProcessing::roll_volume_inverse(res.oct, res.offset), res.offset);
    expectRestored(octa, DataProcessing::roll_volume_inverse(res.octa, res.offset), res.offset);
    // The returned offset map alone must describe the flattening, since callers can use it to roll
    // other volumes of the same shape in the same way.
    EXPECT_TRUE(arraysEqual(*res.oct, *DataProcessing::roll_volume(volume, res.offset)));
    EXPECT_TRUE(arraysEqual(*res.octa, *DataProcessing::roll_volume(octa, res.offset)));
}

TEST_P(BothMethods, GapsAreBridged) {
    // A straight boundary with a gap in frame 1 and no point at all in frame 2.
    auto line = [](std::int64_t, std::int64_t a) { return 10.0 + a; };
    const auto ref = curveOf(F, A, [&](std::int64_t f, std::int64_t a) {
        if (f == 2 || (f == 1 && a >= 3 && a <= 5)) return kNaN;
        return line(f, a);
    });
    // Only an OCTA volume is given here; one of the two volumes is enough, and the result for the
    // absent one stays null.
    const auto res = DataProcessing::flatten_oct_octa(nullptr, randomVolume<std::uint8_t>(F, R, A),
                                                      {.method = GetParam(), .reference_curve = ref});
    EXPECT_FALSE(res.oct);
    // The comparison uses the full line, not the reference with its gaps. At frame 1, A-scan 4 the
    // reference is NaN, yet the offset must be baseline - 14. Frame 2 has no point of its own, so
    // its offsets can only come from the other frames.
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) EXPECT_EQ(line(f, a) + at(res.offset, f, a), res.baseline) << f << "," << a;
}

INSTANTIATE_TEST_SUITE_P(Methods, BothMethods, ::testing::Values("Fitting", "RPE-BM"));

TEST(Flatten, FittingIgnoresAnOutlierWhileRpeBmFollowsIt) {
    auto ref = parabola()->toVector<double>();
    // Frame 2, A-scan 4 lies at round(18 + 3 + 0.4) = 21 on the parabola, so 35 puts this single
    // point 14 rows too deep.
    ref[2 * A + 4] = 35;
    const auto withOutlier = NdArray::fromVector<double>({F, A}, ref);
    const auto volume = randomVolume<std::uint16_t>(F, R, A);
    const auto fit = DataProcessing::flatten_oct_octa(volume, nullptr, {.method = "Fitting", .reference_curve = withOutlier});
    const auto own = DataProcessing::flatten_oct_octa(volume, nullptr, {.method = "RPE-BM", .reference_curve = withOutlier});
    // The fit must still use row 21 at this point, while RPE-BM takes the 35 as it stands. The two
    // baselines are read from their own results because they need not agree.
    EXPECT_EQ(at(parabola(), 2, 4) + at(fit.offset, 2, 4), fit.baseline);
    EXPECT_EQ(35 + at(own.offset, 2, 4), own.baseline);
}

TEST(Flatten, PhantomRpeIsLevelledAtTheBaseline) {
    const auto ph = strataview::phantom::make_phantom({.frames = 6, .rows = 128, .ascans = 64, .octa = true});
    const auto ref = ph.curves->curve("RPEBM");
    for (const char* method : {"Fitting", "RPE-BM"}) {
        SCOPED_TRACE(method);
        const auto res = DataProcessing::flatten_oct_octa(ph.oct, ph.octa, {.method = method, .reference_curve = ref});
        // RPE-BM may miss by half a row, the most that rounding to a whole row can leave. The
        // fitted surface only approximates the curve and gets 2 % of the depth plus one row, 2.56
        // + 1 = 3.56. The QString makes this a comparison of text instead of pointers.
        const double tolerance = QString(method) == "RPE-BM" ? 0.5 : 0.02 * 128 + 1;
        double worst = 0;
        for (std::int64_t f = 0; f < 6; ++f)
            for (std::int64_t a = 0; a < 64; ++a)
                worst = std::max(worst, std::abs(at(ref, f, a) + at(res.offset, f, a) - res.baseline));
        EXPECT_LE(worst, tolerance);
        EXPECT_EQ(res.octa->dtype(), DType::UInt16);
    }
}

TEST(Flatten, ElementTypeIsKept) {
    const auto ref = parabola();
    // Values from 1 to 100 fit every numeric type in the list, int8 included, so the conversion
    // itself loses nothing there.
    const auto source = randomVolume<std::uint8_t>(F, R, A);
    for (DType d : {DType::Bool, DType::Int8, DType::UInt8, DType::Int16, DType::UInt16, DType::Int32, DType::UInt64,
                    DType::Float32, DType::Float64}) {
        SCOPED_TRACE(dtypeName(d));
        const auto volume = source->astype(d);
        const auto res = DataProcessing::flatten_oct_octa(volume, volume, {.method = "RPE-BM", .reference_curve = ref});
        EXPECT_EQ(res.oct->dtype(), d);
        EXPECT_EQ(res.octa->dtype(), d);
        expectRestored(volume, DataProcessing::roll_volume_inverse(res.oct, res.offset), res.offset);
    }
}

TEST(Flatten, NoUsableReferenceIsTheIdentity) {
    const auto volume = randomVolume<std::uint16_t>(F, R, A);
    // Row 0 counts as no boundary, just like NaN, and 40 is the first row past the end of a 40-row
    // volume.
    const std::vector<std::pair<const char*, double>> cases{
        {"zeros", 0.0}, {"NaN", kNaN}, {"negative", -4.0}, {"below the volume", 40.0}, {"infinite", HUGE_VAL}};
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        const auto ref = NdArray::full<double>({F, A}, value);
        for (const char* method : {"Fitting", "RPE-BM"}) {
            const auto res = DataProcessing::flatten_oct_octa(volume, nullptr, {.method = method, .reference_curve = ref});
            // This compares the array pointers: with nothing to align to, the input itself is
            // returned and not a shifted copy. The zero offsets keep a later inverse roll
            // harmless.
            EXPECT_EQ(res.oct, volume);
            EXPECT_EQ(res.baseline, 0);
            EXPECT_TRUE(arraysEqual(*res.offset, *NdArray::zeros(DType::Float64, {F, A})));
        }
    }
}

TEST(Flatten, ViewsGiveTheSameResultAsTheirCopies) {
    const auto base = randomVolume<std::int16_t>(A, R, F);
    const auto view = base->transpose({2, 1, 0})->flip(2)->flip(1);  // F x R x A, negative strides
    ASSERT_FALSE(view->isContiguous());
    const auto ref = parabola();
    // The same voxels are flattened once through negative strides and once from a packed copy, so
    // a difference can only come from how memory is walked.
    const auto a = DataProcessing::flatten_oct_octa(view, nullptr, {.method = "Fitting", .reference_curve = ref});
    const auto b = DataProcessing::flatten_oct_octa(view->copy(), nullptr, {.method = "Fitting", .reference_curve = ref});
    EXPECT_TRUE(arraysEqual(*a.oct, *b.oct));
    EXPECT_TRUE(a.oct->isContiguous());
    // Volume and offsets are flipped together, which keeps each frame paired with its own offsets.
    // Here the inverse roll reads a view as well as an offset map with a reversed axis.
    EXPECT_TRUE(arraysEqual(*DataProcessing::roll_volume_inverse(a.oct->flip(0), a.offset->flip(0)),
                            *DataProcessing::roll_volume_inverse(a.oct->flip(0)->copy(), a.offset->flip(0))));
}

TEST(Flatten, AnAxisOrderFlattensTheReorderedVolume) {
    const auto volume = randomVolume<std::uint16_t>(A, R, F);  // frames and A-scans swapped
    const auto ref = parabola();                                // F x A in the reordered volume
    // The axis order is applied before the reference is used, and the result stays in the
    // reordered axes: it equals flattening a volume that was transposed beforehand.
    const auto res = DataProcessing::flatten_oct_octa(volume, nullptr, {.permute = "2,1,0", .method = "RPE-BM", .reference_curve = ref});
    const auto same = DataProcessing::flatten_oct_octa(volume->transpose({2, 1, 0})->copy(), nullptr,
                                                       {.method = "RPE-BM", .reference_curve = ref});
    EXPECT_EQ(res.permute, (std::array<int, 3>{2, 1, 0}));
    EXPECT_TRUE(arraysEqual(*res.oct, *same.oct));
    EXPECT_TRUE(arraysEqual(*res.offset, *same.offset));
}

TEST(Flatten, UnusableArgumentsAreValueErrors) {
    const auto volume = randomVolume<std::uint16_t>(F, R, A);
    const auto ref = parabola();
    auto flatten = [&](ArrayPtr oct, ArrayPtr octa, FlattenOptions o) { DataProcessing::flatten_oct_octa(oct, octa, o); };
    // In turn: no volume at all, two volumes of different height, an unknown method, a repeated
    // axis, a reference with its axes swapped, no reference, and a volume that is not 3-D.
    EXPECT_THROW(flatten(nullptr, nullptr, {.reference_curve = ref}), ValueError);
    EXPECT_THROW(flatten(volume, randomVolume<std::uint16_t>(F, R + 1, A), {.reference_curve = ref}), ValueError);
    EXPECT_THROW(flatten(volume, nullptr, {.method = "Spline", .reference_curve = ref}), ValueError);
    EXPECT_THROW(flatten(volume, nullptr, {.permute = "0,0,1", .reference_curve = ref}), ValueError);
    EXPECT_THROW(flatten(volume, nullptr, {.reference_curve = ref->transpose({1, 0})}), ValueError);
    EXPECT_THROW(flatten(volume, nullptr, {}), ValueError);
    EXPECT_THROW(flatten(volume->take(0, 0), nullptr, {.reference_curve = ref}), ValueError);
}

TEST(RollVolume, OffsetsBeyondTheHeightEmptyTheAScans) {
    const auto volume = randomVolume<float>(F, R, A);
    // A shift of 40 already takes row 0 to row 40, past the last row 39. 1e300 does not fit a
    // 64-bit integer, so it has to be limited before any conversion, which would otherwise be
    // undefined.
    for (double shift : {double(R), -double(R), R + 50.0, -1e12, 1e300}) {
        SCOPED_TRACE(shift);
        const auto res = DataProcessing::roll_volume(volume, NdArray::full<double>({F, A}, shift));
        EXPECT_TRUE(arraysEqual(*res, *NdArray::zeros(DType::Float32, {F, R, A})));
    }
    // A null map means no shift, and the same array comes back without a copy.
    EXPECT_EQ(DataProcessing::roll_volume(volume, nullptr), volume);
    EXPECT_EQ(DataProcessing::roll_volume_inverse(volume, nullptr), volume);
}

TEST(RollVolume, RoundsOffsetsAndRefusesMapsThatDoNotFit) {
    const auto volume = randomVolume<std::uint8_t>(F, R, A);
    // Fractional offsets and integer maps are both accepted; 2.4 acts as 2.
    EXPECT_TRUE(arraysEqual(*DataProcessing::roll_volume(volume, NdArray::full<double>({F, A}, 2.4)),
                            *DataProcessing::roll_volume(volume, NdArray::full<std::int32_t>({F, A}, 2))));
    auto withNan = NdArray::full<double>({F, A}, 1.0)->toVector<double>();
    // One NaN is enough to refuse the whole map. Gaps are bridged in a reference curve, but not in
    // offsets.
    withNan[3] = kNaN;
    EXPECT_THROW(DataProcessing::roll_volume(volume, NdArray::fromVector<double>({F, A}, withNan)), ValueError);
    EXPECT_THROW(DataProcessing::roll_volume(volume, NdArray::zeros(DType::Float64, {A, F})), ValueError);
    EXPECT_THROW(DataProcessing::roll_volume_inverse(volume->take(2, 0), NdArray::zeros(DType::Float64, {F, R})), ValueError);
    // A null volume is an error even though a null map alone is allowed, so the volume has to be
    // checked before the shortcut for a missing map.
    EXPECT_THROW(DataProcessing::roll_volume_inverse(nullptr, nullptr), ValueError);
}
