// On a real display: the phantom sample's files dropped onto the window are
// loaded and drawn: B-frame view A then shows the phantom's bright layers
// and its boundary colours.

#include "screen_pixels.h"
#include "shown_window.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "modal_closer.h"
#include "small_phantom.h"
#include "pump_until.h"
#include "scripted_prompter.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/color_button.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kFrames = 16, kRows = 256, kAscans = 128;




void dropFiles(QWidget* target, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// The phantom sample's files in a scratch folder, a scripted prompter, and
// the resolution dialog that a new OCT volume opens closed at once.
class DropScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        phantom = makePhantom(kFrames, kRows, kAscans, true);
        files = strataview::phantom::write_phantom_files(phantom, dir.path(), "eye");
    }

    QTemporaryDir dir;
    strataview::phantom::Phantom phantom;
    strataview::phantom::PhantomFiles files;
    ScriptedPrompter prompter;
    ModalCloser closer;
};

TEST_F(DropScreen, DroppedPhantomFilesAreLoadedAndDrawn) {
    auto window = std::make_unique<StrataView>();
    auto* panel = showWindowWithPanel(*window);
    ASSERT_TRUE(panel);

    // The MAT sample holds the OCT and OCTA volumes and the boundaries.
    dropFiles(window->ui()->centralwidget, {files.mat});
    ASSERT_TRUE(pumpUntil([&] { return window->scan().oct_data_raw && !window->loading()._volume_load_worker(); }, 60000));
    ASSERT_TRUE(window->scan().octa_data_raw);
    ASSERT_TRUE(window->scan().gCurve_data);
    window->ui()->spinBox_frameIdx->setValue(kFrames / 2);
    QTest::qWait(500);

    const QImage image = panel->bframes().widgets().viewA->grab().toImage();
    ASSERT_FALSE(image.isNull());
    if (const QByteArray out = qgetenv("TEST_ARTIFACTS_DIR"); !out.isEmpty()) image.save(QString::fromUtf8(out) + "/drop_bframe_a.png");
    const auto [bright, dark] = brightAndDarkRows(image);
    EXPECT_GT(bright, 5);
    EXPECT_GT(dark, 5);
    int coloured = 0;
    for (const BoundaryUi& b : panel->boundaries().rows()) coloured += pixelsNear(image, b.color->color(), 30) >= 20;
    EXPECT_GE(coloured, 6) << "boundary colours found on screen";
    EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), files.mat);

    window.reset();
    EXPECT_TRUE(pumpUntil([] { return qorvex::workers::liveJobThreads() == 0; }));
}

// Every dropped file is read off the window's thread: the drop returns while
// its read still runs in the background (an own bundle, a MAT file, a TIFF
// label volume typed as a segmentation).
TEST_F(DropScreen, DropsReadOffTheWindowThread) {
    auto window = std::make_unique<StrataView>();
    ASSERT_TRUE(showWindowWithPanel(*window));
    const QString labels = dir.filePath("eye_labels.tif");
    qorvex::FileIO::write_stack_image_file(labels, phantom.oct);

    for (const QString& path : {files.bundle, files.mat, labels}) {
        SCOPED_TRACE(path.toStdString());
        prompter.choices = {2, 2};  // a volume file typed as a segmentation
        dropFiles(window->ui()->centralwidget, {path});
        EXPECT_TRUE(window->loading()._volume_load_worker()) << "the drop returned after its read, not before";
        ASSERT_TRUE(pumpUntil([&] { return !window->loading()._volume_load_worker(); }, 60000));
    }
    window.reset();
    EXPECT_TRUE(pumpUntil([] { return qorvex::workers::liveJobThreads() == 0; }));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
