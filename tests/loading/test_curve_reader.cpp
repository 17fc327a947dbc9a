/*
 * Checks that a curve set comes back unchanged from each supported file format, and that other
 * input gives null. Most tests build a set with sampleSet(), write it with the library's own
 * writers, read it with loadCurveFile() and compare with sameCurves(). The error text is checked
 * for damaged files. The last test calls curveSetOfValue() directly, without a file.
 */
#include "loading/curve_reader.h"
#include "scratch.h"

#include "qorvex/core/value.h"
#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/utils/fileIO.h"

#include <QDir>

using namespace strataview::loading;
using namespace qorvex;
using loading_test::ramp;

namespace {

class CurveReader : public loading_test::Scratch {
protected:
    // One boundary is filled with 7 because the others are all zero: a reader that returned a
    // fresh zero set or mixed up the boundaries would otherwise go unnoticed.
    static CurveSetPtr sampleSet(const QString& permute = "0,1,2", const QString& flip = "None") {
        auto set = create_zero_curve(4, 30, 6, permute, flip);
        set->setCurve("ILM", NdArray::full<double>(set->curve("ILM")->shape(), 7.0));
        return set;
    }
    // Strict comparison: the same boundaries in the same order with equal values, and equal
    // permute, flip and volume size. A null set equals nothing, so a failed load never passes.
    static bool sameCurves(const CurveSetPtr& a, const CurveSetPtr& b) {
        if (!a || !b || a->curves.size() != b->curves.size()) return false;
        for (std::size_t i = 0; i < a->curves.size(); ++i)
            if (a->curves[i].first != b->curves[i].first || !arraysEqual(*a->curves[i].second, *b->curves[i].second))
                return false;
        return a->permute == b->permute && a->flip == b->flip && a->volume_size == b->volume_size;
    }
};

TEST_F(CurveReader, EveryFormatRoundTripsWithCaseFreeExtensions) {
    // Both settings differ from the defaults of sampleSet(), so a reader that drops them and falls
    // back to those is caught.
    const CurveSetPtr set = sampleSet("1,0,2", "UpDown");
    FileIO::write_curve_qvd_file(file("a.QVD"), set);
    FileIO::write_mat_file(file("a.Mat"), ValueDict{{"curve", set->toValue()}});
    save_extension_data(make_bundle({BundleField(FIELD_CURVE, "curve", set->toValue())}, "writer"), file("a.qvdimage"),
                        "writer");
    for (const QString name : {"a.QVD", "a.Mat", "a.qvdimage"}) {
        const CurveSetPtr got = loadCurveFile(file(name));
        EXPECT_TRUE(sameCurves(got, set)) << name.toStdString();
    }
}

TEST_F(CurveReader, JsonCurveFile) {
    // A volume of 2 x 10 x 3 has boundaries of 2 rows with 3 values, the first and last dimension.
    // Read row by row, ILM gives 1 to 6.
    const QString path = touch("s.JSON", R"({"volume_size": [2, 10, 3], "permute": "0,1,2", "flip": "LeftRight",
        "curves": {"ILM": [[1, 2, 3], [4, 5, 6]], "RPEBM": [[7, 8, 9], [7, 8, 9]]}})");
    const CurveSetPtr got = loadCurveFile(path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->flip, "LeftRight");
    ASSERT_EQ(got->curves.size(), 2u);
    EXPECT_EQ(got->curves[0].first, "ILM");
    EXPECT_EQ(got->curves[0].second->toVector<double>(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(CurveReader, TopLevelMatSetIsReadWhole) {
    const CurveSetPtr set = sampleSet();
    Value v = set->toValue();
    ValueDict vars = v.asDict();
    // A decoy: the set's own entries lie at the top level, and "curve" holds a mere text. The
    // loader must take the whole file as the set and not be drawn to that name.
    vars.insert("curve", Value("not a set"));
    FileIO::write_mat_file(file("top.mat"), vars);
    const CurveSetPtr got = loadCurveFile(file("top.mat"));
    EXPECT_TRUE(sameCurves(got, set));
}

TEST_F(CurveReader, TopLevelBoundariesThatAreNoSetAsAWholeGoToTheCurveMatReader) {
    // "volume_size" at the top level, the boundaries beside it (no "curves"
    // dictionary): the whole file is no curve set, the curve MAT reader
    // gathers the boundaries.
    const CurveSetPtr set = sampleSet();
    ValueDict vars{{"volume_size", set->toValue().asDict().value("volume_size")},
                   {"permute", Value("0,1,2")},
                   {"flip", Value("None")}};
    // Each boundary becomes a variable of its own, beside the three settings.
    for (const auto& [name, values] : set->curves) vars.insert(name, values);
    FileIO::write_mat_file(file("separate.mat"), vars);
    QString error;
    const CurveSetPtr got = loadCurveFile(file("separate.mat"), {}, &error);
    EXPECT_TRUE(sameCurves(got, set)) << error.toStdString();
}

TEST_F(CurveReader, NothingForFilesItDoesNotRead) {
    EXPECT_EQ(loadCurveFile(file("missing.json")), nullptr);
    // A folder with a fitting extension: the path exists but is no file.
    QDir(m_dir.path()).mkdir("dir.json");
    EXPECT_EQ(loadCurveFile(file("dir.json")), nullptr);
    // The extension decides; valid JSON in a .txt file is not read.
    EXPECT_EQ(loadCurveFile(touch("s.txt", "{}")), nullptr);
    EXPECT_EQ(loadCurveFile(QString()), nullptr);
    save_extension_data(make_bundle({BundleField("oct", "data", ramp<std::uint8_t>({2, 3, 4}))}, "w"), file("v.qi"), "w");
    EXPECT_EQ(loadCurveFile(file("v.qi")), nullptr);  // a bundle without a curve field
}

TEST_F(CurveReader, DamagedFilesGiveNoneWithTheReason) {
    FileIO::write_curve_qvd_file(file("s.qvd"), sampleSet());
    QFile f(file("s.qvd"));
    // Cutting the file to a third leaves its beginning in place, so the failure comes while
    // reading and not from a missing file.
    ASSERT_TRUE(f.resize(f.size() / 3));
    QString error;
    EXPECT_EQ(loadCurveFile(file("s.qvd"), {}, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    // Emptied between the cases so that each has to supply its own reason.
    error.clear();
    EXPECT_EQ(loadCurveFile(touch("broken.json", R"({"curves": )"), {}, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    FileIO::write_mat_file(file("other.mat"), ValueDict{{"x", 1.0}});
    EXPECT_EQ(loadCurveFile(file("other.mat"), {}, &error), nullptr);  // the curve-mat reader refuses it
    EXPECT_FALSE(error.isEmpty());
}

TEST(CurveSetOfValue, UnwrapsCurveAndRejectsOtherValues) {
    const CurveSetPtr set = create_zero_curve(2, 5, 3);
    const CurveSetPtr direct = curveSetOfValue(set->toValue());
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->curves.size(), set->curves.size());
    // The same set one level down, under "curve", must be unwrapped.
    const CurveSetPtr wrapped = curveSetOfValue(ValueDict{{"curve", set->toValue()}});
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->curves.size(), set->curves.size());
    QString why;
    // A volume size without any boundaries is no curve set, and the reason is given. The calls
    // below leave out the error pointer, which is optional.
    EXPECT_EQ(curveSetOfValue(ValueDict{{"volume_size", ValueList{1, 2, 3}}}, &why), nullptr);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(curveSetOfValue(Value(ramp<double>({2, 3}))), nullptr);
    // Unwrapping is no shortcut: what lies under "curve" must itself be a set.
    EXPECT_EQ(curveSetOfValue(ValueDict{{"curve", Value(3)}}), nullptr);
}

}  // namespace
