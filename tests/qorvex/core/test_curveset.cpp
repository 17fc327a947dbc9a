/*
 * Checks how sets of layer curves are named, built and validated for the different orientations of
 * a volume. A key made from an axis order and a flip selects a set in a store, which builds it as
 * zeros on first lookup and hands out the same object afterwards. Validation turns a loosely typed
 * dictionary into such a set, or returns nothing and gives a reason. The rule behind many of the
 * cases is that a curve has the view's shape without its middle axis, the depth, so permuting the
 * volume changes which sizes and depths are acceptable.
 */
#include "qorvex/core/curveset.h"
#include "qorvex/core/errors.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qorvex;

namespace {
ValueDict curvesOf(Shape shape, std::vector<QString> names) {
    ValueDict c;
    for (const auto& n : names) c.insert(n, NdArray::zeros(DType::Float32, shape));
    return c;
}
}  // namespace

TEST(CurveKeys, OneKeyPerViewWhateverTheFlipSpelling) {
    // The key is the flip name without its hyphen, an underscore and the axis digits without
    // commas or spaces. An empty flip counts as "None".
    EXPECT_EQ(generate_curve_dict_key("0,1,2", "None"), "None_012");
    EXPECT_EQ(generate_curve_dict_key("0,1,2", ""), "None_012");
    EXPECT_EQ(generate_curve_dict_key("2,0,1", "Left-Right"), generate_curve_dict_key("2,0,1", "LeftRight"));
    EXPECT_EQ(generate_curve_dict_key("1, 0, 2", "Up-Down"), "UpDown_102");
    // Axis 1 appears twice and axis 2 is absent, so this is no permutation of the three axes.
    EXPECT_THROW(generate_curve_dict_key("0,1,1", "None"), ValueError);
    EXPECT_THROW(generate_curve_dict_key("0,1", "None"), ValueError);
    // Six orders of three axes times the three flips None, LeftRight and UpDown make 18.
    EXPECT_EQ(CurveStore::viewKeys().size(), 18);
}

TEST(CurveStore, BuildsZeroSetsOnFirstLookup) {
    auto store = create_zero_curve_dict(5, 40, 7);
    EXPECT_TRUE(store->builtKeys().isEmpty());
    auto base = store->get("None_012");
    EXPECT_EQ(store->get("None_012"), base);  // same object on each lookup
    EXPECT_EQ(base->curves.size(), 14u);
    EXPECT_EQ(base->curves.front().first, "PVD");
    // The view is 5 x 40 x 7, and dropping the depth of 40 leaves 5 x 7.
    EXPECT_EQ(base->curve("RPEBM")->shape(), (Shape{5, 7}));
    EXPECT_EQ(base->volume_size, (VolumeSize{5, 40, 7}));

    // Order 2,1,0 turns the volume into a 7 x 40 x 5 view, so its curves are 7 x 5. The hyphenated
    // flip is stored in its short form.
    auto turned = store->get(generate_curve_dict_key("2,1,0", "Left-Right"));
    EXPECT_EQ(turned->curve("ILM")->shape(), (Shape{7, 5}));
    EXPECT_EQ(turned->permute, "2,1,0");
    EXPECT_EQ(turned->flip, "LeftRight");
    EXPECT_EQ(store->builtKeys(), (QStringList{"None_012", "LeftRight_210"}));
    // A key outside the known views is an error and adds no set, as the dictionary below still
    // lists just two.
    EXPECT_THROW(store->get("Sideways_012"), HostError);
    EXPECT_THROW(create_zero_curve_dict(0, 1, 1), ValueError);

    const Value v = store->toValue();
    EXPECT_EQ(v.asDict().keys(), (QStringList{"volume_size", "None_012", "LeftRight_210"}));
}

TEST(ValidateCurve, RoundTripsThroughValueAndKeepsExtraKeys) {
    // Order 0,2,1 makes the view 4 x 6 x 30. Depth is now the last volume size, and both curves
    // and flatten offset have to be 4 x 30.
    auto set = create_zero_curve(4, 30, 6, "0,2,1", "UpDown");
    set->flatten_offset = NdArray::full<double>({4, 30}, 2.0);
    set->flatten_baseline = 12;
    // A key the set has no field for must travel through extra and come back out.
    set->extra.insert("scanner", "demo");
    auto back = validate_curve(set->toValue());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toValue(), set->toValue());
    EXPECT_EQ(back->extra.at("scanner").asText(), "demo");
}

TEST(ValidateCurve, AcceptsLooseButUsableInput) {
    // The size comes as a 1 x 3 array of doubles, the order as a list, the flip with a hyphen and
    // the offset as a plain zero. Validation brings these to one form, converts the Float32 curves
    // to Float64 and reads the zero as no offset.
    ValueDict d{{"curves", curvesOf({3, 8}, {"ILM", "RPEBM"})},
                {"volume_size", NdArray::fromVector<double>({1, 3}, {3, 20, 8})},
                {"permute", ValueList{0, 1, 2}},
                {"flip", "Left-Right"},
                {"flatten_offset", 0.0}};
    QString why;
    auto set = validate_curve(d, &why);
    ASSERT_TRUE(set) << why.toStdString();
    EXPECT_EQ(set->curve("ILM")->dtype(), DType::Float64);
    EXPECT_EQ(set->flip, "LeftRight");
    EXPECT_EQ(set->permute, "0,1,2");
    EXPECT_FALSE(set->flatten_offset);

    d.remove("volume_size");  // the installers fill a missing size in
    ASSERT_TRUE(validate_curve(d));
    EXPECT_FALSE(validate_curve(d)->volume_size);

    ValueDict gaps{{"curves", ValueDict{{"ILM", NdArray::fromVector<double>({1, 2}, {NAN, 3})}}}};
    EXPECT_TRUE(validate_curve(gaps));

    // Within one depth of the view's 20 rows, gaps and all.
    ValueDict edge{{"curves", ValueDict{{"ILM", NdArray::fromVector<double>({1, 4}, {-20, NAN, 0, 40})}}}, {"volume_size", ValueList{1, 20, 4}}};
    EXPECT_TRUE(validate_curve(edge, &why)) << why.toStdString();
    // The size 20, 1, 4 in order 1,0,2 is again a 1 x 20 x 4 view, so -20 and 40 stay within
    // limits. Measured against the middle volume size of 1 they would be refused.
    edge["permute"] = "1,0,2";  // the view's rows are the volume's frames
    edge["volume_size"] = ValueList{20, 1, 4};
    EXPECT_TRUE(validate_curve(edge, &why)) << why.toStdString();
}

TEST(ValidateCurve, RefusesUnusableValues) {
    // Building a new valid dictionary for each case keeps one case's change from reaching the
    // next.
    auto good = [] {
        return ValueDict{{"curves", curvesOf({3, 8}, {"ILM", "RPEBM"})}, {"volume_size", ValueList{3, 20, 8}}};
    };
    struct Case {
        const char* name;
        Value value;
    };
    std::vector<Case> cases;
    cases.push_back({"not a dict", Value(NdArray::zeros(DType::Float64, {3, 8}))});
    cases.push_back({"no curves", ValueDict{{"volume_size", ValueList{3, 20, 8}}}});
    cases.push_back({"empty curves", ValueDict{{"curves", ValueDict{}}}});
    auto d = good();
    d["curves"].asDict().insert("EZ", NdArray::zeros(DType::Float64, {3, 9}));
    cases.push_back({"shapes differ", d});
    d = good();
    d["curves"].asDict().insert("EZ", NdArray::zeros(DType::Float64, {3, 8, 1}));
    cases.push_back({"3-D curve", d});
    d = good();
    d["curves"].asDict().insert("EZ", NdArray::fromVector<double>({1, 1}, {INFINITY}));
    cases.push_back({"infinite", d});
    // With 20 rows the accepted depths run from -20 to 40, so the first two values miss by half a
    // row. The third is finite, so a test for infinity alone would let it through. It comes last,
    // behind a leading gap, so the scan has to reach the end.
    for (double depth : {-20.5, 40.5, 1e261}) {
        d = good();
        d["curves"].asDict().insert("EZ", NdArray::fromVector<double>({3, 8}, {NAN, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, depth}));
        cases.push_back({"far outside the depth", d});
    }
    d = good();
    d["curves"].asDict().insert("EZ", "text");
    cases.push_back({"text curve", d});
    d = good();
    d["volume_size"] = ValueList{3, 20, 9};
    cases.push_back({"size mismatch", d});
    d = good();
    d["volume_size"] = ValueList{3, -20, 8};
    cases.push_back({"negative size", d});
    d = good();
    d["volume_size"] = ValueList{3, 20};
    cases.push_back({"two sizes", d});
    d = good();
    d["volume_size"] = ValueList{3, 20, 8, 1};
    cases.push_back({"four sizes", d});
    d = good();
    d["volume_size"] = ValueDict{{"0", 3}};
    cases.push_back({"size as a dictionary", d});
    d = good();
    d["volume_size"] = ValueList{true, true, true};
    cases.push_back({"sizes true", d});
    d = good();
    d["permute"] = "0,0,2";
    cases.push_back({"bad permute", d});
    d = good();
    d["flip"] = "Sideways";
    cases.push_back({"bad flip", d});
    d = good();
    d["flatten_offset"] = NdArray::zeros(DType::Float64, {2, 8});
    cases.push_back({"offset shape", d});
    d = good();
    // A plain number is accepted as an offset only when it is zero, as in the test above.
    d["flatten_offset"] = 3;
    cases.push_back({"offset number", d});
    d = good();
    d["curves"].asDict().insert("BIG", NdArray::zeros(DType::UInt8, {1, kMaxCurveElements + 1}));
    cases.push_back({"too large", d});

    // If the unchanged dictionary failed, the refusals below would prove nothing.
    ASSERT_TRUE(validate_curve(good()));
    for (const auto& c : cases) {
        // A new string per case keeps an earlier reason from passing for this one.
        QString why;
        EXPECT_FALSE(validate_curve(c.value, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
}
