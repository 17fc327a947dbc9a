/*
 * Exercises ViewTransform, an axis order paired with a flip, in its 18 combinations, and the
 * cloning of a CurveStore. Two tables drive the round trips between texts, codes, curve keys and
 * the struct. A volume whose voxels encode their own indices then shows where apply puts each one.
 * The keys are also checked against generate_curve_dict_key and the store's own list, so a changed
 * spelling or order shows up here.
 */
#include "qorvex/core/curveset.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/view_transform.h"

#include <gtest/gtest.h>

using namespace qorvex;

namespace {

struct Row {
    const char* permute;
    std::array<int, 3> axes;
};
// Row order matters: it is the order expected within each flip of ViewTransform::all(), and the
// identity has to stay first because the parsing test ties it to n == 0.
const std::array<Row, 6> kOrders{{{"0,1,2", {0, 1, 2}},
                                  {"0,2,1", {0, 2, 1}},
                                  {"1,0,2", {1, 0, 2}},
                                  {"1,2,0", {1, 2, 0}},
                                  {"2,0,1", {2, 0, 1}},
                                  {"2,1,0", {2, 1, 0}}}};
struct FlipRow {
    Flip flip;
    const char* text;
    const char* code;
};
const std::array<FlipRow, 3> kFlips{{{Flip::None, "None", "None"},
                                     {Flip::LeftRight, "Left-Right", "LeftRight"},
                                     {Flip::UpDown, "Up-Down", "UpDown"}}};

// Element (f, r, a) holds f * 10000 + r * 100 + a.
ArrayPtr indexVolume(std::int64_t f, std::int64_t r, std::int64_t a) {
    // With r and a below 100 the three parts cannot run into each other: (2, 3, 4) gives 20304.
    ArrayBuilder b(DType::Int32, {f, r, a});
    auto* p = b.data<std::int32_t>();
    for (std::int64_t i = 0; i < f; ++i)
        for (std::int64_t j = 0; j < r; ++j)
            for (std::int64_t k = 0; k < a; ++k) *p++ = static_cast<std::int32_t>(i * 10000 + j * 100 + k);
    return std::move(b).finish();
}

}  // namespace

TEST(ViewTransform, EveryOrderAndFlipParsesPrintsAndKeysAsBefore) {
    int n = 0;
    for (const auto& order : kOrders) {
        for (const auto& f : kFlips) {
            SCOPED_TRACE(std::string(order.permute) + " " + f.text);
            const ViewTransform fromText = ViewTransform::parse(order.permute, f.text);
            const ViewTransform fromCode = ViewTransform::parse(order.permute, f.code);
            EXPECT_EQ(fromText, (ViewTransform{order.axes, f.flip}));
            EXPECT_EQ(fromCode, fromText);
            EXPECT_EQ(fromText.permuteText(), order.permute);
            EXPECT_EQ(fromText.flipText(), f.text);
            EXPECT_EQ(fromText.flipCode(), f.code);
            // The store keys the texts made before this type existed.
            const QString key = generate_curve_dict_key(order.permute, f.text);
            EXPECT_EQ(fromText.curveKey(), key);
            // For the order 2,1,0 with Left-Right the key is LeftRight_210: the flip's code
            // without the hyphen, then the axes without commas.
            EXPECT_EQ(key, QStringLiteral("%1_%2").arg(f.code, QString(order.permute).remove(u',')));
            EXPECT_EQ(ViewTransform::fromCurveKey(key), fromText);
            EXPECT_EQ(ViewTransform::parse(fromText.permuteText(), fromText.flipText()), fromText);
            EXPECT_EQ(fromText.isIdentity(), n == 0);
            // This loop runs flips inside orders, while all() runs orders inside flips. The index
            // is therefore rebuilt from the flip's block of six plus n / 3, the row of the order;
            // n = 4 belongs to order 1.
            EXPECT_EQ(ViewTransform::all()[static_cast<std::size_t>(static_cast<int>(f.flip) * 6 + (n / 3))], fromText);
            ++n;
        }
    }
    QStringList keys;
    for (const auto& view : ViewTransform::all()) keys << view.curveKey();
    EXPECT_EQ(keys, CurveStore::viewKeys());
    EXPECT_EQ(ViewTransform::parseFlip(""), Flip::None);
    EXPECT_EQ(ViewTransform::parseAxes("1, 0, 2"), (std::array<int, 3>{1, 0, 2}));
}

TEST(ViewTransform, RefusesTextsThatAreNoView) {
    for (const char* permute : {"", "0,1", "0,1,1", "0,1,3", "a,b,c", "0;1;2", "0,1,2,3", "-0,1,2x"})
        EXPECT_THROW(ViewTransform::parseAxes(permute), ValueError) << permute;
    // Flip texts match exactly, so another case, an underscore or a leading space is refused.
    for (const char* flip : {"Sideways", "left-right", "Left_Right", " None"})
        EXPECT_THROW(ViewTransform::parseFlip(flip), ValueError) << flip;
    for (const char* key : {"None_011", "None012", "Sideways_012", "None_0123", ""})
        EXPECT_THROW(ViewTransform::fromCurveKey(key), ValueError) << key;
}

TEST(ViewTransform, ApplyReordersThenMirrorsWithoutCopying) {
    const auto volume = indexVolume(3, 4, 5);
    // The identity hands back the very same array, and a null volume passes through.
    EXPECT_EQ(ViewTransform{}.apply(volume), volume);
    EXPECT_EQ(ViewTransform{}.apply(nullptr), nullptr);
    for (const auto& view : ViewTransform::all()) {
        SCOPED_TRACE(view.curveKey().toStdString());
        const auto out = view.apply(volume);
        const auto shape = view.viewShape({3, 4, 5});
        ASSERT_EQ(out->shape(), (Shape{shape[0], shape[1], shape[2]}));
        // Sharing the buffer shows that the result is a strided view on the volume's memory.
        EXPECT_EQ(out->buffer(), volume->buffer());
        for (std::int64_t i = 0; i < shape[0]; ++i)
            for (std::int64_t j = 0; j < shape[1]; ++j)
                for (std::int64_t k = 0; k < shape[2]; ++k) {
                    // Traces an output voxel back to its source. The mirror is undone first, in
                    // view coordinates, because apply flips after reordering; then view axis d
                    // returns to volume axis axes[d]. With axes 2,1,0 and LeftRight, output (4, 1,
                    // 0) has at[2] = 2 and comes from source (2, 1, 4), value 20104.
                    std::array<std::int64_t, 3> at{i, j, k};
                    if (view.flip == Flip::LeftRight) at[2] = shape[2] - 1 - k;
                    if (view.flip == Flip::UpDown) at[1] = shape[1] - 1 - j;
                    std::array<std::int64_t, 3> src{};
                    for (std::size_t d = 0; d < 3; ++d) src[static_cast<std::size_t>(view.axes[d])] = at[d];
                    ASSERT_EQ(out->at<std::int32_t>({i, j, k}), src[0] * 10000 + src[1] * 100 + src[2]);
                }
    }
}

TEST(CurveStore, CloneCopiesTheSetsButNotTheArrays) {
    auto store = create_zero_curve_dict(2, 6, 3);
    auto base = store->get(ViewTransform{}.curveKey());
    auto copy = store->clone();
    auto copied = copy->get("None_012");
    EXPECT_NE(copied, base);
    EXPECT_EQ(copied->curve("ILM"), base->curve("ILM"));
    // A write to the cloned set must not reach the original, though both point to the same curve
    // arrays.
    copied->flatten_baseline = 4;
    EXPECT_FALSE(base->flatten_baseline);
    EXPECT_EQ(copy->builtKeys(), store->builtKeys());
}
