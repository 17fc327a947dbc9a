// The background reader of dropped qvd and mat files, and label volumes
// turned into curve sets, on real files.

#include "loading/dropped_payload.h"
#include "loading/label_segmentation.h"
#include "scratch.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

#include <cmath>

using namespace strataview::loading;
using namespace qorvex;
using loading_test::ramp;

namespace {

// The fields asked for in each file. Several names lead to one payload entry: imgMat comes back as
// "oct", octaMat as "octa", and seg is used when curve holds nothing.
const QStringList kNames{"oct", "octa", "curve", "seg", "imgMat", "imageMat", "octaMat", "imageMatAg",
                         "volume_size", "permute", "flip", "flatten_offset", "flatten_baseline"};

// A missing or non-text kind gives an empty string, so the comparison in the test fails instead of
// asText meeting another type.
QString kindOf(const ValueDict& p) { return p.value("kind").isText() ? p.value("kind").asText() : QString(); }

class DroppedPayloads : public loading_test::Scratch {
protected:
    // Puts back the cap of 4096 bytes that one test sets, so that it cannot make later reads fail.
    void TearDown() override { FileIO::setReadSizeCap(0); }
};

TEST_F(DroppedPayloads, QvdContentIsClassified) {
    const ArrayPtr vol = ramp<std::uint16_t>({2, 5, 4});
    const CurveSetPtr set = create_zero_curve(2, 5, 4);
    struct Case {
        const char* name;
        Value content;
        QString kind;
    };
    // A dictionary whose only entry is a "data" array counts as bare, the same as the array
    // itself. The last case mixes a volume, text in place of a volume and a null curve, to show
    // that one unusable field does not spoil the others. The upper-case "bare.QVD" must still
    // report ".qvd".
    const std::vector<Case> cases{
        {"bare.QVD", Value(vol), "bare"},
        {"wrapped.qvd", ValueDict{{"data", vol}}, "bare"},
        {"list.qvd", ValueList{Value(1), Value(2)}, "unsupported"},
        {"dict.qvd", ValueDict{{"oct", vol}, {"octa", "not an array"}, {"curve", Value()}, {"seg", set->toValue()}},
         "dict"},
    };
    for (const Case& c : cases) {
        FileIO::write_qvd_file(file(c.name), c.content);
        std::vector<std::pair<int, QString>> progress;
        const ValueDict p = readDroppedQvdMatPayload(file(c.name), kNames,
                                                     [&](int v, const QString& t) { progress.emplace_back(v, t); });
        EXPECT_EQ(kindOf(p), c.kind) << c.name;
        EXPECT_EQ(p.value("ext"), Value(".qvd")) << c.name;
        EXPECT_EQ(p.value("file_path"), Value(file(c.name)));
        // Two reports are expected whatever the content is, even for the list that ends as
        // "unsupported".
        ASSERT_EQ(progress.size(), 2u);
        EXPECT_EQ(progress.front(), std::make_pair(5, QString("Reading .qvd file...")));
        EXPECT_EQ(progress.back(), std::make_pair(95, QString("Preparing data...")));
        // The wrapped case must also hand back the array itself and not its dictionary.
        if (c.kind == "bare") {
            EXPECT_TRUE(arraysEqual(*p.value("value").asArray(), *vol));
        }
    }
    const ValueDict d = readDroppedQvdMatPayload(file("dict.qvd"), kNames);
    EXPECT_TRUE(d.value("oct").isArray());
    EXPECT_TRUE(d.value("octa").isNull());                 // no array: none
    EXPECT_TRUE(validate_curve(d.value("curve")) != nullptr);  // "curve" none: "seg" taken
}

TEST_F(DroppedPayloads, DamagedAndOversizedFilesGiveAnErrorPayload) {
    touch("broken.qvd", "not an hdf5 file");
    touch("broken.mat", "MATLAB 5.0 MAT-file, cut short");
    // The array takes 4 x 64 x 64 x 2 = 32768 bytes, eight times the cap set below, which is
    // applied only after the file has been written.
    FileIO::write_qvd_file(file("big.qvd"), Value(ramp<std::uint16_t>({4, 64, 64})));
    // A failed read comes back as an ordinary payload of kind "error" and not as an exception, for
    // damaged and for absent files alike.
    for (const char* name : {"broken.qvd", "broken.mat", "missing.qvd"})
        EXPECT_EQ(kindOf(readDroppedQvdMatPayload(file(name), kNames)), "error") << name;
    FileIO::setReadSizeCap(4096);
    const ValueDict p = readDroppedQvdMatPayload(file("big.qvd"), kNames);
    EXPECT_EQ(kindOf(p), "error");
    // The extension is filled in even when the read fails.
    EXPECT_EQ(p.value("ext"), Value(".qvd"));
}

TEST_F(DroppedPayloads, MatFilesAreReadSelectivelyThenWhole) {
    const ArrayPtr vol = ramp<std::uint8_t>({3, 6, 5});
    const CurveSetPtr set = create_zero_curve(3, 6, 5);
    // "other" is not among the names asked for, so its volume must not turn up as the OCT.
    FileIO::write_mat_file(file("seg_only.MAT"), ValueDict{{"seg", set->toValue()}, {"other", vol}});
    const ValueDict s = readDroppedQvdMatPayload(file("seg_only.MAT"), kNames);
    EXPECT_EQ(kindOf(s), "dict");
    EXPECT_EQ(s.value("ext"), Value(".mat"));
    EXPECT_TRUE(s.value("oct").isNull());
    // The set was stored as "seg" and is handed back under "curve", as for qvd files.
    EXPECT_TRUE(validate_curve(s.value("curve")));

    FileIO::write_mat_file(file("vols.mat"), ValueDict{{"imgMat", vol}, {"octaMat", vol}});
    const ValueDict v = readDroppedQvdMatPayload(file("vols.mat"), kNames);
    EXPECT_EQ(kindOf(v), "dict");
    ASSERT_TRUE(v.value("oct").isArray());
    EXPECT_TRUE(arraysEqual(*v.value("oct").asArray(), *vol));
    EXPECT_TRUE(v.value("octa").isArray());

    // None of the names: the whole file is read and classified.
    FileIO::write_mat_file(file("plain.mat"), ValueDict{{"volume", vol}});
    const ValueDict whole = readDroppedQvdMatPayload(file("plain.mat"), kNames);
    EXPECT_EQ(kindOf(whole), "dict");
    EXPECT_TRUE(whole.value("oct").isNull());  // no OCT name: the user picks the field
    // A sole field called "data" is unwrapped to a bare array, while the sole field "volume" above
    // stays in its dictionary.
    FileIO::write_mat_file(file("data.mat"), ValueDict{{"data", vol}});
    const ValueDict bare = readDroppedQvdMatPayload(file("data.mat"), kNames);
    EXPECT_EQ(kindOf(bare), "bare");
}

TEST(DroppedValues, UnwrapOnlyASoleDataArray) {
    const ArrayPtr a = ramp<std::uint8_t>({2, 2, 2});
    EXPECT_TRUE(unwrapQvdMatValue(ValueDict{{"data", a}}).isArray());
    EXPECT_TRUE(unwrapQvdMatValue(ValueDict{{"data", a}, {"x", 1}}).isDict());
    // A "data" entry that is no array is left wrapped.
    EXPECT_TRUE(unwrapQvdMatValue(ValueDict{{"data", ValueList{}}}).isDict());
    EXPECT_TRUE(unwrapQvdMatValue(Value(3)).isInt());
    // The array has 2 x 2 x 2 = 8 one-byte cells and is reached twice, once directly and once
    // inside the list. Both count, though they share one array: 8 + 8 = 16.
    EXPECT_EQ(valueArrayBytes(ValueDict{{"a", a}, {"b", ValueList{Value(a)}}}), 16);
}

// A label volume of `frames` x `rows` x `cols` whose boundary k lies on row
// first + k (+1 on odd A-scans).
ArrayPtr labelVolume(std::int64_t frames, std::int64_t rows, std::int64_t cols, int boundaries, int first) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(frames * rows * cols));
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < cols; ++c) {
                const std::int64_t top = first + (c % 2);
                // The label counts the boundaries at or above the row. With first = 5 and an odd
                // A-scan, top is 6: row 5 gets 0, row 6 gets 1, row 19 gets 14, and with 14
                // boundaries the clamp keeps the rows below at 14.
                const std::int64_t n = std::clamp<std::int64_t>(r - top + 1, 0, boundaries);
                // Cells are laid out frame by frame, then row by row, with A-scans next to each
                // other.
                v[static_cast<std::size_t>((f * rows + r) * cols + c)] = static_cast<std::uint8_t>(n);
            }
    return NdArray::fromVector<std::uint8_t>({frames, rows, cols}, v);
}

TEST(LabelVolumes, BoundariesLieOnTheFirstRowBelowThem) {
    // 30 rows leave room for all boundaries: the lowest one lies on row 5 + 1 + 13 = 19.
    const ArrayPtr labels = labelVolume(3, 30, 4, 14, 5);
    EXPECT_EQ(labelArrayProblem(labels, std::nullopt), std::nullopt);
    EXPECT_EQ(curveArrayLayerCount(labels), 14);
    const CurveSetPtr set = convertArrayToCurveDict(labels, "0,1,2", "None");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->volume_size, (VolumeSize{3, 30, 4}));
    ASSERT_EQ(set->curves.size(), 14u);
    EXPECT_EQ(set->curves[0].first, boundaryKeys()[0]);
    const ArrayPtr& b0 = set->curves[0].second;
    const ArrayPtr& b13 = set->curves[13].second;
    // A curve holds one row position for each frame and A-scan, so the row axis is gone.
    EXPECT_EQ(b0->shape(), (Shape{3, 4}));
    EXPECT_EQ(b0->at<double>({1, 0}), 5.0);
    EXPECT_EQ(b0->at<double>({1, 1}), 6.0);
    // A-scan 2 is even, so boundary 13 lies on row 5 + 13 = 18.
    EXPECT_EQ(b13->at<double>({2, 2}), 18.0);
    EXPECT_TRUE(validate_curve(set->toValue()));
}

TEST(LabelVolumes, ViewsAndGaps) {
    // Only 3 boundaries: the others are gaps.
    const ArrayPtr labels = labelVolume(2, 10, 6, 3, 2);
    // The flip is given as "Left-Right" but stored as "LeftRight".
    const CurveSetPtr lr = convertArrayToCurveDict(labels, "0,1,2", "Left-Right");
    ASSERT_TRUE(lr);
    EXPECT_EQ(lr->flip, "LeftRight");
    // Mirrored A-scans: A-scan 0 of the view is A-scan 5 (odd) of the volume.
    EXPECT_EQ(lr->curves[0].second->at<double>({0, 0}), 3.0);
    // The set keeps an entry for a boundary that the labels never mark, filled with NaN. Here the
    // labels end at 3, so entry 5 is such a gap.
    EXPECT_TRUE(std::isnan(lr->curves[5].second->at<double>({0, 0})));
    const CurveSetPtr swapped = convertArrayToCurveDict(labels, "2,1,0", "None");
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->permute, "2,1,0");
    // The view swaps frames and A-scans and leaves the rows in place, so 2 x 6 curves become 6 x
    // 2.
    EXPECT_EQ(swapped->curves[0].second->shape(), (Shape{6, 2}));
    // An order that names an axis twice is an error and throws, unlike labels without a boundary,
    // which give a null result.
    EXPECT_THROW(convertArrayToCurveDict(labels, "0,0,1", "None"), ValueError);
}

TEST(LabelVolumes, UnreadableArraysAreRefusedWithAReason) {
    const ArrayPtr good = labelVolume(2, 10, 6, 3, 2);
    struct Case {
        ArrayPtr array;
        // The size of a volume already loaded, if there is one; without it the shape is not
        // compared with anything.
        std::optional<VolumeSize> loaded;
        QString reason;
    };
    // One array for each refusal. The uint16 ramp has 800 cells but its values end at 199, and the
    // reason must quote the range found. The last array is sound in itself and fails only against
    // a loaded volume with 7 A-scans instead of 6.
    const std::vector<Case> cases{
        {nullptr, std::nullopt, "it holds no array"},
        {ramp<std::uint8_t>({4, 4}), std::nullopt, "it is a 2-D array, not a 3-D label volume"},
        {NdArray::full<float>({2, 2, 2}, 1.5f), std::nullopt, "its float32 values are not all whole numbers"},
        {ramp<std::uint16_t>({2, 20, 20}), std::nullopt, "its values run from 0 to 199, outside the labels 0 to 14"},
        {NdArray::zeros(DType::UInt8, {2, 2, 2}), std::nullopt, "it marks no layer boundary (every label is 0)"},
        {good, VolumeSize{2, 10, 7}, "its shape (2, 10, 6) differs from the loaded volume's (2, 10, 7)"},
    };
    for (const Case& c : cases) EXPECT_EQ(labelArrayProblem(c.array, c.loaded), c.reason);
    EXPECT_EQ(labelArrayProblem(good, VolumeSize{2, 10, 6}), std::nullopt);
    EXPECT_FALSE(convertArrayToCurveDict(NdArray::zeros(DType::UInt8, {2, 2, 2}), "0,1,2", "None"));
}

}  // namespace
