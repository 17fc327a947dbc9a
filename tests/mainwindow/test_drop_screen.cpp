// On a real display: the phantom sample's files dropped onto the window are
// loaded and drawn: B-frame view A then shows the phantom's bright layers
// and its boundary colours.

#include "screen_pixels.h"
#include "shown_window.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "phantom.h"
#include "pump_until.h"
#include "scripted_prompter.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/color_button.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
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

TEST(DropScreen, DroppedPhantomFilesAreLoadedAndDrawn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    strataview::phantom::PhantomOptions o;
    o.frames = kFrames;
    o.rows = kRows;
    o.ascans = kAscans;
    o.octa = true;
    const auto phantom = strataview::phantom::make_phantom(o);
    const auto files = strataview::phantom::write_phantom_files(phantom, dir.path(), "eye");
    ScriptedPrompter prompter;

    // The resolution dialog that a new OCT volume opens is closed at once.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()); d && !qobject_cast<QProgressDialog*>(d))
            d->reject();
    });
    closer.start();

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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
