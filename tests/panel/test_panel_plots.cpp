// The panel's 2-D views on screen (their dark background) and the image
// stacks their B-frame plots ask the panel to save.

#include "fake_host.h"

#include "StrataPanel/StrataPanel.h"

#include "qorvex/core/ndarray.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/utils/fileIO.h"

#include "scripted_prompter.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using qorvex::ArrayPtr;
using qorvex::DType;
using qorvex::NdArray;

// 3 frames of 8 rows x 10 A-scans: row r holds 10 * r.
ArrayPtr rampVolume() {
    // Filled frame by frame, then row by row, to match the shape: the value of (f, r, a) lands at
    // index 80 * f + 10 * r + a, 240 values in all with a maximum of 70.
    std::vector<float> v;
    for (int f = 0; f < 3; ++f)
        for (int r = 0; r < 8; ++r)
            for (int a = 0; a < 10; ++a) v.push_back(10.0f * r);
    return NdArray::fromVector<float>({3, 8, 10}, v);
}

// The window is sized, shown and given its events first, so that the views have their final layout
// when they are grabbed.
TEST(PanelViews, DarkBackgroundIsPaintedOpaque) {
    auto host = std::make_shared<FakeHost>();
    StrataPanel panel(host, nullptr, "dark");
    panel.resize(1400, 900);
    panel.show();
    QCoreApplication::processEvents();
    for (qorvex::plot::PlotView* view : {panel.bframes().widgets().viewA, panel.bframes().widgets().viewB,
                                         panel.enface().widgets().view}) {
        ASSERT_TRUE(view);
        const QImage shot = view->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        // Checks the middle and a point next to the corner, so a background that fills only part
        // of the view or lets another colour shine through is noticed.
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(0x15, 0x15, 0x15));
        EXPECT_EQ(shot.pixelColor(1, 1), QColor(0x15, 0x15, 0x15));
    }
}

// Runs a whole save for each B-frame plot: the plot raises the request, the panel asks for a file
// name and writes, and the test reads the file back. A cancelled dialog and a failed write follow.
TEST(PanelStackSave, BFramePlotsAskThePanelWhichWritesTheFile) {
    ScriptedPrompter script;
    auto host = std::make_shared<FakeHost>();
    StrataPanel panel(host, nullptr, "dark");
    QTemporaryDir tmp;
    const ArrayPtr volume = rampVolume();
    // One row position per frame and A-scan; the constant 2.0 puts the curve on row 2 everywhere.
    const ArrayPtr curve = NdArray::full<double>({3, 10}, 2.0);

    for (auto* plot : {panel.bframes().widgets().plotA, panel.bframes().widgets().plotB}) {
        SCOPED_TRACE(plot == panel.bframes().widgets().plotA ? "B-frame A" : "B-frame B");
        plot->setVolumeData(volume);
        plot->setVolumeGCurves({{QStringLiteral("ILM"), curve}});
        // The upper level equals the largest value of the ramp, so row r is saved as 255 * 10 * r
        // / 70.
        plot->setDisplayLevelsProvider([] { return std::make_optional(std::make_pair(0.0, 70.0)); });
        // Both rounds use the same two names, so the second plot overwrites the files of the
        // first.
        const QString grey = tmp.filePath(QStringLiteral("grey.tif")), coloured = tmp.filePath(QStringLiteral("rgb.tif"));
        // The scripted answers are used in order, one for each save dialog: the grey stack first,
        // then the coloured one.
        script.files = {{grey, {}}, {coloured, {}}};
        // The script counts over the whole test, so the second plot is measured against the count
        // before its own requests.
        const int asked = script.count("save");

        // True means that the request was taken up, not that a file was written: the cancelled and
        // the failed save below return true as well.
        ASSERT_TRUE(plot->requestStackSave(QStringLiteral("stack")));
        ASSERT_TRUE(plot->requestStackSave(QStringLiteral("stack_with_curve")));
        EXPECT_EQ(script.count("save"), asked + 2);
        EXPECT_EQ(script.calls.back().title, "Save Image Stack");

        const auto g = qorvex::FileIO::read_stack_image_file(grey);
        ASSERT_EQ(g.image->shape(), (qorvex::Shape{3, 8, 10}));
        // Written through the plot's levels (0..70): row 7 is white, row 0 black.
        EXPECT_EQ(g.image->take(0, 1)->take(0, 7)->take(0, 4)->toVector<std::uint8_t>()[0], 255);
        EXPECT_EQ(g.image->take(0, 1)->take(0, 0)->take(0, 4)->toVector<std::uint8_t>()[0], 0);
        const auto c = qorvex::FileIO::read_stack_image_file(coloured);
        // Drawing the curve needs colour, so this stack has a fourth dimension of three channels
        // where the plain one stays grey.
        ASSERT_EQ(c.image->shape(), (qorvex::Shape{3, 8, 10, 3}));
        // Reads the three channels at A-scan 5; the ramp and the curve are the same along a row,
        // so any column would do.
        auto pixel = [&](std::int64_t frame, std::int64_t row) {
            return c.image->take(0, frame)->take(0, row)->take(0, 5)->toVector<std::uint8_t>();
        };
        EXPECT_EQ(pixel(2, 2), (std::vector<std::uint8_t>{255, 0, 0}));  // the curve, in its default red
        // 255 * 50 / 70 is 182.14, stored as 182 in all three channels, so pixels off the curve
        // stay grey.
        EXPECT_EQ(pixel(2, 5), (std::vector<std::uint8_t>{182, 182, 182}));  // 50 of 0..70
        EXPECT_EQ(script.count("critical"), 0);
    }

    // A cancelled file dialog writes nothing.
    const auto before = QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden);
    // With no answer left in the script, the file dialog counts as cancelled.
    script.files.clear();
    ASSERT_TRUE(panel.bframes().widgets().plotB->requestStackSave(QStringLiteral("stack")));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), before);

    // A failed write is reported, and the message names the cause.
    script.files = {{tmp.filePath(QStringLiteral("no/such/folder/x.tif")), {}}};
    ASSERT_TRUE(panel.bframes().widgets().plotB->requestStackSave(QStringLiteral("stack")));
    // Exactly one error box: the successful saves raised none, and neither may the cancelled one.
    ASSERT_EQ(script.count("critical"), 1);
    EXPECT_EQ(script.calls.back().title, "Save Image Stack");
    EXPECT_TRUE(script.calls.back().text.contains("folder does not exist")) << script.calls.back().text.toStdString();
}

}  // namespace

// The QApplication must exist before any test builds a widget and must outlive the last one.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
