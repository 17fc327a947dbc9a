// On a real display, through the main window: a stack of real SD-OCT B-scans
// with hand-traced boundaries loaded into StrataView, the automatic ROI
// taken, the AI Seg button pressed, and the boundaries drawn on B-frame A
// lying on the traced layers, the untraced ones without jumps (skipped when
// the traced B-scans are not beside the project).

#include "screen_pixels.h"
#include "shown_window.h"
#include "StrataPanel/AISegWorker.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/ViewTransforms.h"
#include "window/ScanStore.h"
#include "pump_until.h"
#include "boundary_jumps.h"
#include "traced_scans.h"
#include "ui_StrataSideCtrlPanelUI.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/color_button.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

QTemporaryDir& modelCache() {
    static QTemporaryDir dir;
    return dir;
}
const bool kCacheSet = [] { return qputenv("QORVEX_EXT_MODEL_CACHE_DIR", modelCache().path().toUtf8()); }();

QString realFolder() {
    const QByteArray env = qgetenv("STRATAVIEW_REAL_OCT");
    return env.isEmpty() ? QStringLiteral(STRATAVIEW_REAL_OCT_DIR) : QString::fromLocal8Bit(env);
}

// Whether a pixel within `dx` across and `dy` down of (x, y) is near `colour`.
bool colourAround(const QImage& shot, int x, int y, int dx, int dy, const QColor& colour) {
    for (int v = std::max(0, y - dy); v <= std::min(shot.height() - 1, y + dy); ++v)
        for (int u = std::max(0, x - dx); u <= std::min(shot.width() - 1, x + dx); ++u) {
            const QColor c = shot.pixelColor(u, v);
            if (std::abs(c.red() - colour.red()) <= 24 && std::abs(c.green() - colour.green()) <= 24 &&
                std::abs(c.blue() - colour.blue()) <= 24)
                return true;
        }
    return false;
}

TEST(AiRealScreen, TheBoundariesDrawnOnARealBScanLieOnTheTracedLayers) {
    ASSERT_TRUE(kCacheSet);
    const QString folder = realFolder();
    if (!QDir(folder).exists())
        GTEST_SKIP() << "no real B-scans at " << folder.toStdString()
                     << ": set STRATAVIEW_REAL_OCT to a folder of traced .npz files to run this test";
    // A subject the shipped models were not trained on.
    const auto scans = strataview::evaluation::readTracedScans(folder + QStringLiteral("/subject07.npz"));
    const std::int64_t frames = scans.bscans->dim(0), ascans = scans.bscans->dim(2);

    StrataView window;
    StrataPanel* panel = showWindowWithPanel(window);
    ASSERT_TRUE(panel);
    window.store().install(window.scan().withVolumes({.oct = scans.bscans, .resetFlattening = true}));
    window.ui()->spinBox_frameIdx->setRange(1, static_cast<int>(frames));
    const int frame = 4;
    window.ui()->spinBox_frameIdx->setValue(frame + 1);
    window.transforms().onTransform_changed();
    // The automatic ROI a load would put into the ROI boxes.
    QTest::mouseClick(window.ui()->pushButton_auto_roi, Qt::LeftButton);
    ASSERT_GT(window.ui()->spinBox_roi_bot->value(), 0);

    QTest::mouseClick(panel->sideForm().pushButton_ai_seg, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !panel->aiRun().worker(); }));
    const auto curves = window.scan().gCurve_data;
    ASSERT_TRUE(curves);

    // The stack's curves against the traces, and the view zoomed to the
    // shown B-scan's traced layers.
    strataview::evaluation::TracedErrors errors;
    errors.add(*curves, scans);
    EXPECT_LE(errors.meanOverTraced(), 1.0);
    // The untraced boundaries as a grader sees them: no jumps.
    strataview::evaluation::BoundaryJumps jumps;
    jumps.add(*curves);
    for (int k = 0; k < 14; ++k) {
        EXPECT_LE(jumps.share(k), 0.005) << qorvex::boundaryKeys()[k].toStdString();
        EXPECT_LE(jumps.worst(k), 30.0) << qorvex::boundaryKeys()[k].toStdString();
    }
    EXPECT_EQ(jumps.outOfOrder(), 0);
    double top = 1e9, bottom = 0;
    for (const auto& [key, rows] : scans.traced)
        for (std::int64_t a = 0; a < ascans; ++a) {
            top = std::min(top, rows->at<double>({frame, a}));
            bottom = std::max(bottom, rows->at<double>({frame, a}));
        }
    panel->bframes().widgets().plotA->viewBox()->setRange(QRectF(0, top - 20, double(ascans), bottom - top + 40));
    QTest::qWait(300);
    QApplication::processEvents();
    const QImage shot = panel->bframes().widgets().viewA->viewport()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
        shot.save(QString::fromUtf8(dir) + "/bframe_a_real_bscan_ai.png");

    // Each traced boundary's own colour is drawn within 3 rows of its trace
    // across nearly the whole B-scan.
    const double rowPixels = std::abs(panel->bframes().widgets().viewA->mapFromData({0, 1}).y() -
                                      panel->bframes().widgets().viewA->mapFromData({0, 0}).y());
    for (const BoundaryUi& b : panel->boundaries().rows()) {
        const auto traced = scans.traced.find(b.key);
        if (traced == scans.traced.end()) continue;
        int hits = 0, samples = 0;
        for (std::int64_t a = 10; a < ascans - 10; a += 20, ++samples) {
            const QPointF p = panel->bframes().widgets().viewA->mapFromData({double(a), traced->second->at<double>({frame, a})});
            hits += colourAround(shot, int(std::lround(p.x())), int(std::lround(p.y())), 2,
                                 int(std::ceil(3 * rowPixels)) + 1, b.color->color());
        }
        EXPECT_GE(hits, samples * 8 / 10) << b.key.toStdString() << ": " << hits << " of " << samples;
    }
    EXPECT_TRUE(pumpUntil([] { return qorvex::workers::liveJobThreads() == 0; }));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
