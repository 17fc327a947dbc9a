/*
 * Checks that ScanState behaves as a value: each install method returns a new state and leaves the
 * one it was called on untouched, also when it throws. A text picture of the whole state, taken
 * before and after, is the evidence. Two tables, one of installs that succeed and one of installs
 * that must fail, run against the same loaded starting state. The remaining tests pin the defaults
 * and how display ranges are found.
 */
#include "model/ScanState.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <gtest/gtest.h>

#include <functional>

using qorvex::ArrayPtr;
using qorvex::DType;
using qorvex::NdArray;
using qorvex::ViewTransform;

namespace {

// Everything a state holds, down to the curve sets inside its store and the
// identity of every shared object, as one text: two states print alike only
// when they are the same.
QString describe(const ScanState& s) {
    QStringList out;
    // Addresses are printed so that replacing an object by an equal copy still changes the text.
    const auto ptr = [](const void* p) { return QString::number(reinterpret_cast<quintptr>(p), 16); };
    const auto arr = [&](const ArrayPtr& a) {
        // A null array prints as a dash, any other as address, serial and shape. Element values
        // are not part of the text.
        return a ? QStringLiteral("%1#%2%3").arg(ptr(a.get())).arg(a->serial()).arg(a->shapeText()) : QStringLiteral("-");
    };
    for (const ArrayPtr* a : {&s.oct_data, &s.octa_data, &s.oct_data_raw, &s.octa_data_raw, &s.oct_data_flatten,
                              &s.octa_data_flatten, &s.oct_data_flatten_raw, &s.octa_data_flatten_raw, &s.flatten_offset,
                              &s.gRF_labelVolume})
        out << arr(*a);
    out << QStringLiteral("%1,%2,%3").arg(s.volume_size[0]).arg(s.volume_size[1]).arg(s.volume_size[2]);
    out << QString::number(s.flatten_baseline) << QStringLiteral("%1%2%3").arg(s.flatten_permute[0]).arg(s.flatten_permute[1]).arg(s.flatten_permute[2]);
    out << s.current_flatten_method << s.view.curveKey() << s.view_flatten;
    out << QString::number(s.oct_data_range[0]) << QString::number(s.oct_data_range[1]);
    out << QString::number(s.octa_data_range[0]) << QString::number(s.octa_data_range[1]);
    for (const PyNumber* n : {&s.resolution_width, &s.scan_width_mm, &s.resolution_height, &s.scan_height_mm,
                              &s.resolution_depth})
        out << n->repr();
    out << ptr(s.gCurve_data.get()) << QString::number(s.generation);
    if (s.curve_data_dict) {
        out << ptr(s.curve_data_dict.get());
        for (const QString& key : s.curve_data_dict->builtKeys()) {
            const auto set = s.curve_data_dict->get(key);
            // A set without a baseline prints -99, which keeps it apart from one whose baseline is
            // -1.
            out << key << ptr(set.get()) << set->permute << set->flip << arr(set->flatten_offset)
                << QString::number(set->flatten_baseline.value_or(-99));
            for (const auto& [name, curve] : set->curves) out << name << arr(curve);
        }
    }
    return out.join(u'|');
}

// Every element has the same value, so the display range is predictable: the value up to the value
// plus one, for example {4, 5} for 4.
ArrayPtr volume(std::int64_t f, std::int64_t r, std::int64_t a, float value = 1.0f) {
    return NdArray::full<float>({f, r, a}, value);
}

// A loaded OCT and OCTA pair of shape (4, 30, 6), a curve set in the store
// and a flattening held.
ScanState loadedState() {
    // The order of steps matters. Volumes come first because a curve set is refused when its size
    // differs from theirs, and the flattening needs both the raw volumes and the RPEBM curve. The
    // fill values 2 and 3 tell OCT and OCTA apart.
    ScanState s = ScanState{}.withVolumes({.oct = volume(4, 30, 6, 2.0f), .octa = volume(4, 30, 6, 3.0f)});
    auto curves = qorvex::create_zero_curve(4, 30, 6);
    // One row position per frame and A-scan, hence shape (4, 6), flat at row 20.
    curves->setCurve("RPEBM", NdArray::full<double>({4, 6}, 20.0));
    s = s.withCurveSet(curves);
    qorvex::FlattenOptions options;
    // The method is spelled "RPE-BM" while the curve it refers to is stored under "RPEBM".
    options.method = "RPE-BM";
    options.reference_curve = curves->curve("RPEBM");
    s = s.withFlattening("RPE-BM", qorvex::DataProcessing::flatten_oct_octa(s.oct_data_raw, s.octa_data_raw, options));
    // Ends on a view that is neither the identity nor unflattened, so that the cases can show
    // whether an install keeps or resets it.
    return s.withView(ViewTransform::parse("0,2,1", "Up-Down"), "RPE-BM");
}

// One row of the table: the step under test and the checks special to it. The checks get both
// states, so they can also tell what was carried over from what was replaced.
struct InstallCase {
    const char* kind;
    std::function<ScanState(const ScanState&)> install;
    std::function<void(const ScanState& before, const ScanState& after)> check;
};

}  // namespace

// An empty state still has usable values: a volume size of 1 along each axis, a display range of
// {0, 1} and -1 as the baseline of no flattening.
TEST(ScanState, StartsEmptyWithTheDefaults) {
    const ScanState s;
    EXPECT_FALSE(s.hasVolume());
    EXPECT_EQ(s.volume_size, (qorvex::VolumeSize{1, 1, 1}));
    EXPECT_EQ(s.flatten_baseline, -1);
    EXPECT_EQ(s.current_flatten_method, "None");
    EXPECT_FALSE(s.isFlattenedView());
    EXPECT_TRUE(s.view.isIdentity());
    EXPECT_EQ(s.oct_data_range, (ScanState::Range{0, 1}));
    EXPECT_EQ(s.generation, 0u);
}

TEST(ScanState, EveryInstallKindBuildsTheNextStateAndLeavesTheCurrentOne) {
    // Captured by value in several cases, which copies the pointer and not the array. The
    // comparisons with it therefore test for the same object.
    const auto labels = NdArray::zeros(DType::UInt8, {4, 30, 6});
    const std::vector<InstallCase> cases{
        {"load result (OCT and OCTA, flattening reset)",
         [](const ScanState& s) {
             return s.withVolumes({.oct = volume(5, 20, 7, 4.0f), .octa = volume(5, 20, 7), .resetFlattening = true});
         },
         [](const ScanState&, const ScanState& n) {
             EXPECT_EQ(n.volume_size, (qorvex::VolumeSize{5, 20, 7}));
             // The volume is 4 throughout, and the range is widened to {4, 5} so that it has a
             // width.
             EXPECT_EQ(n.oct_data_range, (ScanState::Range{4.0, 5.0}));
             EXPECT_EQ(n.flatten_baseline, -1);
             EXPECT_FALSE(n.oct_data_flatten_raw);
             EXPECT_EQ(n.view_flatten, "None");
             EXPECT_TRUE(n.view.isIdentity());  // a store of another size is rebuilt
             EXPECT_EQ(n.curve_data_dict->volumeSize(), n.volume_size);
             // A store key is the flip without its hyphen, an underscore and the axis order, so
             // "None_012" is the untransformed view.
             EXPECT_EQ(n.gCurve_data, n.curve_data_dict->get("None_012"));
             // With no transform and no flattening, the displayed volume is the raw array itself,
             // not a copy.
             EXPECT_EQ(n.oct_data, n.oct_data_raw);
         }},
        {"dropped OCT file of another shape discards the OCTA",
         [](const ScanState& s) { return s.withVolumes({.oct = volume(2, 30, 6), .resetFlattening = true}); },
         [](const ScanState&, const ScanState& n) {
             // The new OCT has 2 frames against the 4 of the loaded OCTA, so the OCTA is dropped
             // and its range returns to the default. The reverse, a lone OCTA that does not match
             // the OCT, is refused, as the table of failing steps shows.
             EXPECT_FALSE(n.octa_data_raw);
             EXPECT_FALSE(n.octa_data);
             EXPECT_EQ(n.octa_data_range, (ScanState::Range{0, 1}));
             EXPECT_EQ(n.oct_data->shape(), (qorvex::Shape{2, 30, 6}));
         }},
        {"workspace volume keeps the view and the flatten method",
         [](const ScanState& s) { return s.withVolumes({.octa = volume(4, 30, 6, 7.0f)}); },
         [](const ScanState& b, const ScanState& n) {
             EXPECT_EQ(n.octa_data_range, (ScanState::Range{7.0, 8.0}));
             EXPECT_EQ(n.view, b.view);
             EXPECT_EQ(n.view_flatten, "RPE-BM");
             EXPECT_EQ(n.flatten_baseline, -1);  // the held flattening was of the old volumes
             EXPECT_EQ(n.curve_data_dict, b.curve_data_dict);
             // The kept axis order 0,2,1 turns (4, 30, 6) into (4, 6, 30).
             EXPECT_EQ(n.octa_data->shape(), (qorvex::Shape{4, 6, 30}));
         }},
        {"workspace segmentation of another view",
         [](const ScanState& s) { return s.withCurveSet(qorvex::create_zero_curve(4, 30, 6, "2,1,0", "LeftRight")); },
         [](const ScanState& b, const ScanState& n) {
             // The state takes over the view of the installed set. The set spells the flip
             // "LeftRight" and the parser is given "Left-Right"; both mean the same view.
             EXPECT_EQ(n.view, ViewTransform::parse("2,1,0", "Left-Right"));
             EXPECT_EQ(n.gCurve_data, n.curve_data_dict->get("LeftRight_210"));
             // The new state gets a store of its own, because the earlier state still refers to
             // the old one.
             EXPECT_NE(n.curve_data_dict, b.curve_data_dict);
             EXPECT_EQ(n.oct_data->shape(), (qorvex::Shape{6, 30, 4}));
         }},
        {"bundle (volumes and curves at once)",
         [](const ScanState& s) {
             // An OCTA given as null clears the one held, whereas leaving the member out says
             // nothing about it. The volumes are installed first so that the curve set of size (3,
             // 10, 5) is measured against the new size.
             return s.withVolumes({.oct = volume(3, 10, 5), .octa = ArrayPtr{}})
                 .withCurveSet(qorvex::create_zero_curve(3, 10, 5));
         },
         [](const ScanState&, const ScanState& n) {
             EXPECT_FALSE(n.octa_data_raw);
             EXPECT_EQ(n.gCurve_data->volume_size, (qorvex::VolumeSize{3, 10, 5}));
             EXPECT_EQ(n.curve_data_dict->get("None_012"), n.gCurve_data);
         }},
        {"AI result",
         [labels](const ScanState& s) {
             return s.withAiResult(ViewTransform{}, qorvex::create_zero_curve(4, 30, 6), labels);
         },
         [labels](const ScanState& b, const ScanState& n) {
             EXPECT_EQ(n.gRF_labelVolume, labels);
             EXPECT_EQ(n.curve_data_dict->get("None_012"), n.gCurve_data);
             // The earlier state's store must not see the new curves, even though both states use
             // the same key.
             EXPECT_NE(b.curve_data_dict->get("None_012"), n.gCurve_data);
         }},
        {"view transform",
         [](const ScanState& s) { return s.withView(ViewTransform::parse("1,0,2", "Left-Right"), "None"); },
         [](const ScanState&, const ScanState& n) {
             EXPECT_EQ(n.oct_data->shape(), (qorvex::Shape{30, 4, 6}));
             // The axes are reordered and flipped over the same memory, so a view change copies no
             // voxels.
             EXPECT_EQ(n.oct_data->buffer(), n.oct_data_raw->buffer());
             EXPECT_FALSE(n.isFlattenedView());
             EXPECT_EQ(n.gCurve_data, n.curve_data_dict->get("LeftRight_102"));
         }},
        {"flattening",
         [](const ScanState& s) {
             qorvex::FlattenOptions options;
             options.method = "Fitting";
             // The reference is taken from the untransformed set, since the raw volumes being
             // flattened are untransformed too.
             options.reference_curve = s.curve_data_dict->get("None_012")->curve("RPEBM");
             return s.withFlattening("Fitting", qorvex::DataProcessing::flatten_oct_octa(s.oct_data_raw, s.octa_data_raw, options));
         },
         [](const ScanState& b, const ScanState& n) {
             EXPECT_EQ(n.current_flatten_method, "Fitting");
             EXPECT_NE(n.oct_data_flatten_raw, b.oct_data_flatten_raw);
             // The flattening also leaves its offset on the curve set in the store, not only on
             // the state.
             EXPECT_TRUE(n.curve_data_dict->get("None_012")->flatten_offset);
         }},
        {"resolution",
         [](const ScanState& s) { return s.withResolution({PyNumber(0.01), PyNumber(0.02), PyNumber(0.0039)}, {PyNumber(6), PyNumber(6.0)}); },
         [](const ScanState&, const ScanState& n) {
             // Depth is the third number of the first list, and the scan height is the second
             // number of the second list.
             EXPECT_EQ(n.resolution_depth, PyNumber(0.0039));
             EXPECT_EQ(n.scan_height_mm, PyNumber(6.0));
         }},
        {"reset keeps only the label volume",
         [labels](const ScanState& s) {
             // Labels are installed first, because the loaded state has none and the reset would
             // have nothing to keep.
             ScanState withLabels = s.withAiResult(ViewTransform{}, s.gCurve_data, labels);
             return withLabels.fresh();
         },
         [labels](const ScanState&, const ScanState& n) {
             EXPECT_FALSE(n.hasVolume());
             EXPECT_FALSE(n.curve_data_dict);
             EXPECT_EQ(n.gRF_labelVolume, labels);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Built anew for each case, so no case depends on what an earlier one did.
        const ScanState before = loadedState();
        const QString picture = describe(before);
        const ScanState after = c.install(before);
        EXPECT_EQ(describe(before).toStdString(), picture.toStdString());  // built beside, not in place
        // Guards against an install that does nothing, which would pass the comparison above.
        EXPECT_NE(describe(after).toStdString(), picture.toStdString());
        c.check(before, after);
    }
}

// Each step must throw HostError before anything of the starting state has changed, so a caller
// that catches it can go on with the state it had.
TEST(ScanState, EveryFailingStepLeavesTheStateAsItWas) {
    const std::vector<std::pair<const char*, std::function<ScanState(const ScanState&)>>> cases{
        {"OCT not 3-D", [](const ScanState& s) { return s.withVolumes({.oct = NdArray::zeros(DType::UInt8, {4, 30})}); }},
        {"OCT with an empty axis", [](const ScanState& s) { return s.withVolumes({.oct = volume(0, 30, 6)}); }},
        {"OCT of a single row", [](const ScanState& s) { return s.withVolumes({.oct = volume(4, 1, 6)}); }},
        {"OCTA past the views' longest axis", [](const ScanState& s) { return s.withVolumes({.octa = volume(2, 2, 4097)}); }},
        {"OCTA of another shape than the OCT",
         [](const ScanState& s) { return s.withVolumes({.octa = volume(4, 31, 6)}); }},
        {"OCT and OCTA of different shapes together",
         [](const ScanState& s) { return s.withVolumes({.oct = volume(2, 2, 2), .octa = volume(3, 2, 2)}); }},
        {"no segmentation", [](const ScanState& s) { return s.withCurveSet(nullptr); }},
        {"segmentation of another size",
         [](const ScanState& s) { return s.withCurveSet(qorvex::create_zero_curve(5, 30, 6)); }},
        {"segmentation of an unknown view",
         [](const ScanState& s) {
             // The size matches the loaded volumes, which leaves the flip name as the only reason
             // for the refusal.
             auto set = qorvex::create_zero_curve(4, 30, 6);
             set->flip = "Sideways";
             return s.withCurveSet(set);
         }},
        {"second step of a bundle fails",
         [](const ScanState& s) {
             // The first step succeeds and yields a temporary state of size (3, 10, 5). The second
             // throws on a set of (9, 9, 9), and the temporary is discarded with it, so half a
             // bundle is never kept.
             return s.withVolumes({.oct = volume(3, 10, 5), .octa = ArrayPtr{}}).withCurveSet(qorvex::create_zero_curve(9, 9, 9));
         }},
        {"AI result without curves", [](const ScanState& s) { return s.withAiResult(ViewTransform{}, nullptr, nullptr); }},
        {"flattening without its OCT volume",
         [](const ScanState& s) {
             qorvex::FlattenResult r;
             // Only the OCTA is filled in. The state holds an OCT, so a result without one is
             // incomplete.
             r.octa = s.octa_data_raw;
             return s.withFlattening("Fitting", r);
         }},
        {"flattening whose offset does not fit the store",
         [](const ScanState& s) {
             qorvex::FlattenResult r;
             r.oct = s.oct_data_raw;
             r.octa = s.octa_data_raw;
             // Both volumes are present, but the offset is 3 by 3 where the store's curves are 4
             // frames by 6 A-scans.
             r.offset = NdArray::zeros(DType::Float64, {3, 3});
             return s.withFlattening("Fitting", r);
         }},
    };
    for (const auto& [kind, install] : cases) {
        SCOPED_TRACE(kind);
        const ScanState before = loadedState();
        const QString picture = describe(before);
        EXPECT_THROW(install(before), qorvex::HostError);
        EXPECT_EQ(describe(before).toStdString(), picture.toStdString());
    }
}

// Null, empty and all-NaN volumes fall back to {0, 1}. Single NaN values are skipped, so {2, NaN,
// 9} gives {2, 9}, and a constant 7 is widened to {7, 8}.
TEST(ScanState, DisplayRanges) {
    EXPECT_EQ(ScanState::displayRange(nullptr), (ScanState::Range{0, 1}));
    EXPECT_EQ(ScanState::displayRange(NdArray::zeros(DType::Float32, {0, 2, 2})), (ScanState::Range{0, 1}));
    EXPECT_EQ(ScanState::displayRange(NdArray::full<float>({1, 1, 2}, NAN)), (ScanState::Range{0, 1}));
    // One infinite value makes the whole range fall back; the finite 1 is not used as a lower end.
    EXPECT_EQ(ScanState::displayRange(NdArray::fromVector<float>({1, 1, 2}, {1, INFINITY})), (ScanState::Range{0, 1}));
    EXPECT_EQ(ScanState::displayRange(NdArray::fromVector<float>({1, 1, 3}, {2, NAN, 9})), (ScanState::Range{2, 9}));
    EXPECT_EQ(ScanState::displayRange(NdArray::full<std::uint16_t>({1, 1, 2}, 7)), (ScanState::Range{7, 8}));
}

TEST(ScanState, AVolumeInstallTakesARangeWorkedOutBeforeAndScansOnlyWithoutOne) {
    const ArrayPtr oct = NdArray::fromVector<float>({1, 2, 2}, {2, 5, 9, 9});
    const ArrayPtr octa = NdArray::fromVector<float>({1, 2, 2}, {1, 2, 3, 3});
    // The OCT holds 2 to 9, yet the given {0, 100} is taken as it is. The OCTA comes without a
    // range and is scanned, giving {1, 3}.
    const ScanState given = ScanState{}.withVolumes({.oct = oct, .octa = octa, .octRange = ScanState::Range{0, 100}});
    EXPECT_EQ(given.oct_data_range, (ScanState::Range{0, 100}));
    EXPECT_EQ(given.octa_data_range, (ScanState::Range{1, 3}));
    // A range given for a volume that is being cleared does not stay behind.
    const ScanState cleared = given.withVolumes({.octa = ArrayPtr{}, .octaRange = ScanState::Range{4, 5}});
    EXPECT_EQ(cleared.octa_data_range, (ScanState::Range{0, 1}));
}
