/*
 * Checks how the offset and baseline of a flattening are recorded in the curve sets of a store,
 * for each view key. A synthetic volume with a marked row per A-scan is flattened, the result goes
 * into the store, and raw and flattened views are compared voxel by voxel with what each set
 * recorded. Further tests cover sets installed by the caller, a null offset, and refused
 * arguments, which must leave the store as it was. The last one covers the small curve helpers.
 */
#include "volumes.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/value.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qorvex;
using namespace dptest;

namespace {

// Three different lengths, so that swapped axes show up as a shape mismatch.
constexpr std::int64_t F = 4, R = 30, A = 7;

// A volume with one bright voxel per A-scan on a wavy reference boundary.
struct Marked {
    ArrayPtr volume;
    ArrayPtr reference;
};

Marked marked() {
    Marked m;
    // Rows run from 12 to 19, inside the 30 rows of the volume. Frame 1, A-scan 2 gives 12 + 1 + 1
    // = 14.
    m.reference = curveOf(F, A, [](std::int64_t f, std::int64_t a) { return 12.0 + f + ((a * 3) % 5); });
    ArrayBuilder b(DType::UInt8, {F, R, A});
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a)
            b.data<std::uint8_t>()[(f * R + static_cast<std::int64_t>(at(m.reference, f, a))) * A + a] = 255;
    m.volume = std::move(b).finish();
    return m;
}

// Builds a view from the set's own order and flip. The flip comes after the transpose, so its axis
// number counts in the view, not in the volume.
ArrayPtr viewOf(const ArrayPtr& v, const CurveSet& set) {
    const auto p = parsePermute(set.permute);
    auto out = v->transpose({p[0], p[1], p[2]});
    if (set.flip == "LeftRight") out = out->flip(2);
    if (set.flip == "UpDown") out = out->flip(1);
    return out;
}

// Row of the bright voxel in A-scan (i, j) of a view whose depth is axis 1.
std::int64_t brightRow(const ArrayPtr& view, std::int64_t i, std::int64_t j) {
    for (std::int64_t r = 0; r < view->dim(1); ++r)
        if (at(view, i, r, j) == 255) return r;
    // -1 is no valid row, so a bright voxel lost in flattening shows as a mismatch.
    return -1;
}

}  // namespace

// In every view, built before or after the call, a curve of the view plus the
// set's offset is the row of the flattened view, and the reference lands on
// the set's baseline.
TEST(FlattenParameters, EveryViewGetsItsOwnOffsetAndBaseline) {
    const auto m = marked();
    const auto res = DataProcessing::flatten_oct_octa(m.volume, nullptr, {.method = "RPE-BM", .reference_curve = m.reference});
    auto store = DataProcessing::create_zero_curve_dict(F, R, A);
    // These sets exist before the parameters are added; the other views are first fetched in the
    // loop below, so both ways have to give the same result.
    const QStringList before{"None_012", "UpDown_210", "LeftRight_012", "None_102"};
    for (const auto& key : before) store->get(key);

    const auto returned = DataProcessing::add_flatten_parameters_in_curve_dict(store, res.offset, res.baseline, res.permute);
    EXPECT_EQ(returned, store);
    for (const auto& key : CurveStore::viewKeys()) {
        SCOPED_TRACE(key.toStdString());
        const CurveSet& set = *store->get(key);
        ASSERT_TRUE(set.flatten_baseline);
        // Only the orders 0,1,2 and 2,1,0 keep depth on axis 1. The others record the baseline
        // unchanged and no offset.
        const auto p = parsePermute(set.permute);
        if (p[1] != 1) {  // depth is not the view's axis 1: no shift of its curves
            EXPECT_FALSE(set.flatten_offset);
            EXPECT_EQ(*set.flatten_baseline, res.baseline);
            continue;
        }
        ASSERT_TRUE(set.flatten_offset);
        const auto rawView = viewOf(m.volume, set);
        const auto flatView = viewOf(res.oct, set);
        // The offset has to lie on the view's own curve grid, which is A by F for the order 2,1,0.
        ASSERT_EQ(set.flatten_offset->shape(), set.curves.front().second->shape());
        for (std::int64_t i = 0; i < rawView->dim(0); ++i)
            for (std::int64_t j = 0; j < rawView->dim(2); ++j) {
                // In an UpDown view, row r of 30 becomes 29 - r. The sum can only land on the
                // baseline if the offset changes sign and the baseline is mirrored as well: row 14
                // with offset +3 and baseline 17 becomes row 15 with offset -3 and baseline 12.
                const double curve = static_cast<double>(brightRow(rawView, i, j));
                const double off = at(set.flatten_offset, i, j);
                EXPECT_EQ(brightRow(flatView, i, j), curve + off);
                EXPECT_EQ(curve + off, *set.flatten_baseline);
            }
        EXPECT_TRUE(DataProcessing::validate_curve(set.toValue()));
    }
}

TEST(FlattenParameters, SetsInstalledInTheStoreAreUpdatedInPlace) {
    auto store = DataProcessing::create_zero_curve_dict(F, R, A);
    auto own = DataProcessing::create_zero_curve(F, R, A);
    own->extra.insert("doctor", QStringLiteral("x"));
    store->set("None_012", own);
    // An int32 offset goes in and float64 is expected in the set, with the values kept.
    const auto offset = NdArray::full<std::int32_t>({F, A}, 3);
    DataProcessing::add_flatten_parameters_in_curve_dict(store, offset, 9, {0, 1, 2});
    // The store must go on holding the caller's object, so that pointers to it see the new
    // parameters.
    EXPECT_EQ(store->get("None_012"), own);
    ASSERT_TRUE(own->flatten_offset);
    EXPECT_EQ(own->flatten_offset->dtype(), DType::Float64);
    EXPECT_TRUE(arraysEqual(*own->flatten_offset, *NdArray::full<double>({F, A}, 3.0)));
    EXPECT_EQ(own->flatten_baseline, 9);
    EXPECT_EQ(own->extra.value("doctor").asText(), "x");
}

TEST(FlattenParameters, NoOffsetRecordsZero) {
    auto store = DataProcessing::create_zero_curve_dict(F, R, A);
    // A leftover offset from an earlier flattening has to be cleared, not kept beside the new
    // baseline.
    store->get("None_012")->flatten_offset = NdArray::full<double>({F, A}, 2.0);
    DataProcessing::add_flatten_parameters_in_curve_dict(store, nullptr, 5, {0, 1, 2});
    for (const auto& key : {"None_012", "UpDown_012"}) {
        EXPECT_FALSE(store->get(key)->flatten_offset);
        // Without an offset the baseline is stored as given, also in the UpDown view, where it is
        // not mirrored.
        EXPECT_EQ(store->get(key)->flatten_baseline, 5);
    }
}

TEST(FlattenParameters, UnusableArgumentsChangeNothing) {
    auto store = DataProcessing::create_zero_curve_dict(F, R, A);
    const auto set = store->get("None_012");
    EXPECT_THROW(DataProcessing::add_flatten_parameters_in_curve_dict(nullptr, nullptr, 1, {0, 1, 2}), ValueError);
    // The offset is A by F here, transposed against the volume's F by A grid.
    EXPECT_THROW(DataProcessing::add_flatten_parameters_in_curve_dict(store, NdArray::zeros(DType::Float64, {A, F}), 1, {0, 1, 2}),
                 ValueError);
    EXPECT_THROW(DataProcessing::add_flatten_parameters_in_curve_dict(store, NdArray::zeros(DType::Float64, {F, A}), 1, {0, 1, 1}),
                 ValueError);
    // A set whose curves do not fit the store's volume.
    store->set("None_210", DataProcessing::create_zero_curve(F + 1, R, A));
    // One unfitting set is enough to refuse the call. Because None_012 must stay untouched too,
    // the sets have to be checked before the first one is written.
    EXPECT_THROW(DataProcessing::add_flatten_parameters_in_curve_dict(store, NdArray::zeros(DType::Float64, {F, A}), 1, {0, 1, 2}),
                 ValueError);
    EXPECT_FALSE(set->flatten_offset);
    EXPECT_FALSE(set->flatten_baseline);
    // This view is fetched only after the refusals, so a baseline here would mean that the store
    // had kept refused parameters for later sets.
    EXPECT_FALSE(store->get("UpDown_012")->flatten_baseline);
}

TEST(CurveHelpers, ForwardToTheCurveSetOperations) {
    EXPECT_EQ(DataProcessing::generate_curve_dict_key("0,1,2", "None"), "None_012");
    EXPECT_EQ(DataProcessing::generate_curve_dict_key("2,1,0", "Left-Right"), DataProcessing::generate_curve_dict_key("2,1,0", "LeftRight"));
    EXPECT_TRUE(DataProcessing::validate_curve(DataProcessing::create_zero_curve(2, 9, 3)->toValue()));
    // A value that is no dict gives false, not an exception.
    EXPECT_FALSE(DataProcessing::validate_curve(Value(3)));
    EXPECT_EQ(DataProcessing::create_zero_curve_dict(2, 9, 3)->volumeSize(), (VolumeSize{2, 9, 3}));
}
