// On a real display, through the main window, the views as a user meets
// them: a scan loaded without segmentation shows no boundary in the B-frames
// and no surface in 3-D; the 3-D surface keeps its depth colours whatever
// the en-face view shows and leaves the orientation marker its corner; the
// transposed en-face view of a non-square scan keeps the key-frame marks of
// a Pen stroke and reads the pointer out in frame and A-scan numbers.

#include "screen_pixels.h"
#include "shown_window.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/ViewTransforms.h"
#include "window/StatusReadouts.h"
#include "window/ScanStore.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/color_button.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/vtk/vtk_view.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QCursor>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

// A non-square scan: the en-face and 3-D views stretch the frames 4 times.
constexpr std::int64_t kFrames = 24, kRows = 160, kAscans = 96;
constexpr int kFrame = 9;  // 1-based

QColor background3D() { return QColor::fromRgbF(0.17f, 0.17f, 0.17f); }

bool isBackground(QRgb p) {
    const QColor bg = background3D();
    return std::abs(qRed(p) - bg.red()) <= 6 && std::abs(qGreen(p) - bg.green()) <= 6 &&
           std::abs(qBlue(p) - bg.blue()) <= 6;
}

// Pixels with a clear hue: boundary colours on the grey B-frames.
int colouredPixels(const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = QColor::fromRgb(shot.pixel(x, y));
            n += c.hsvSaturation() > 100 && c.value() > 60;
        }
    return n;
}

// The hue sixths (of 12 buckets) that more than 200 saturated pixels fall in.
int hueBuckets(const QImage& shot) {
    std::array<int, 12> hues{};
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = QColor::fromRgb(shot.pixel(x, y));
            if (c.hsvSaturation() > 100 && c.value() >= 60) ++hues[static_cast<std::size_t>(c.hsvHue() / 30)];
        }
    return static_cast<int>(std::count_if(hues.begin(), hues.end(), [](int n) { return n > 200; }));
}

void save(const QImage& image, const char* name) {
    if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
        image.save(QString::fromUtf8(dir) + QStringLiteral("/%1.png").arg(QString::fromLatin1(name)));
}

void sendMouse(QWidget* port, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), port->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(port, &event);
}

class ViewsScreen : public ::testing::Test {
protected:
    void SetUp() override {
        strataview::phantom::PhantomOptions o;
        o.frames = kFrames;
        o.rows = kRows;
        o.ascans = kAscans;
        phantom = strataview::phantom::make_phantom(o);
        window = std::make_unique<StrataView>();
        panel = showWindowWithPanel(*window);
        ASSERT_TRUE(panel);
    }
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return qorvex::workers::liveJobThreads() == 0; }, 10000));
    }

    // The OCT volume alone: the window's store gives the view its zero set.
    void loadVolume() {
        window->store().install(window->scan().withVolumes({.oct = phantom.oct, .resetFlattening = true}));
        window->ui()->spinBox_frameIdx->setRange(1, kFrames);
        window->ui()->spinBox_frameIdx->setValue(kFrame);
        window->transforms().onTransform_changed();
        settle();
    }
    void loadSegmentation() {
        window->store().install(window->scan().withCurveSet(phantom.curves->clone()));
        window->transforms().onTransform_changed();
        settle();
    }
    void settle() {
        QTest::qWait(300);
        QApplication::processEvents();
    }

    qorvex::vtk::VtkView* view3D() const { return qobject_cast<qorvex::vtk::VtkView*>(panel->surfaces().view()); }
    // The 3-D view, without its orientation marker unless asked for.
    QImage shot3D(const char* name, bool marker = false) {
        view3D()->setOrientationWidgetEnabled(marker);
        settle();
        const QImage image = view3D()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        save(image, name);
        return image;
    }
    QImage shotOf(qorvex::plot::PlotView* view, const char* name) {
        settle();
        const QImage image = view->grab().toImage();
        save(image, name);
        return image;
    }
    // Pixels of the 3-D view that are not its background.
    static int surfacePixels(const QImage& shot) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) n += !isBackground(shot.pixel(x, y));
        return n;
    }

    strataview::phantom::Phantom phantom;
    std::unique_ptr<StrataView> window;
    StrataPanel* panel = nullptr;
};

TEST_F(ViewsScreen, WithoutSegmentationNoBoundaryAndNoSurfaceIsDrawn) {
    ASSERT_TRUE(view3D());
    loadVolume();
    for (const auto& [name, curve] : window->scan().gCurve_data->curves)
        ASSERT_EQ(curve->toVector<double>(), std::vector<double>(kFrames * kAscans, 0.0)) << "the zero set is active";

    const QImage a = shotOf(panel->bframes().widgets().viewA, "noseg_bframe_a");
    const QImage b = shotOf(panel->bframes().widgets().viewB, "noseg_bframe_b");
    EXPECT_GT(brightAndDarkRows(a).first, 5) << "the scan itself is shown";
    EXPECT_EQ(colouredPixels(a), 0) << "B-frame A draws no boundary";
    EXPECT_EQ(colouredPixels(b), 0) << "B-frame B draws no boundary";
    EXPECT_EQ(surfacePixels(shot3D("noseg_3d")), 0) << "the 3-D view shows no plate";
    // The en-face view in its layer mode shows no plate either: its square
    // holds the view's background alone (the frame line aside), and the
    // pointer over it reads no value.
    ASSERT_EQ(panel->enface()._enface_mode, "layer");
    qorvex::plot::PlotView* enface = panel->enface().widgets().view;
    const QImage plate = shotOf(enface, "noseg_enface");
    const double dpr = plate.width() / double(enface->width());
    const QRgb background = plate.pixel(2, 2);
    int plateish = 0;
    for (double y = 2.5; y < kAscans - 2; y += 3)
        for (double x = 2.5; x < kAscans - 2; x += 3) {
            const QPointF p = enface->mapFromData(QPointF(x, y)) * dpr;
            const QRgb c = plate.pixel(int(p.x()), int(p.y()));
            const bool line = qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80;
            plateish += !line && (std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background)) +
                                  std::abs(qBlue(c) - qBlue(background))) > 12;
        }
    EXPECT_EQ(plateish, 0) << "en-face samples unlike the view's background";
    const QPoint middle = enface->mapFromData(QPointF(kAscans / 2.0, kAscans / 2.0 + 5)).toPoint();
    QCursor::setPos(enface->viewport()->mapToGlobal(middle));
    sendMouse(enface->viewport(), QEvent::MouseMove, middle, Qt::NoButton, Qt::NoButton);
    settle();
    EXPECT_EQ(window->readouts().status_pixel_value_pos()->text(), "index: ");

    // A segmentation loaded afterwards is drawn in every view.
    loadSegmentation();
    EXPECT_GT(colouredPixels(shotOf(panel->bframes().widgets().viewA, "seg_bframe_a")), 200);
    EXPECT_GT(colouredPixels(shotOf(panel->bframes().widgets().viewB, "seg_bframe_b")), 200);
    const QImage surface = shot3D("seg_3d");
    EXPECT_GT(surfacePixels(surface), surface.width() * surface.height() / 10);
}

TEST_F(ViewsScreen, TheSurfaceKeepsItsDepthColoursInEveryEnfaceMode) {
    loadVolume();
    loadSegmentation();
    const int layerHues = hueBuckets(shot3D("colours_layer"));
    EXPECT_GE(layerHues, 5) << "depth colours through the turbo map";
    QPushButton* mode = panel->form().pushButton_enface_mode;
    QCheckBox* all = panel->form().checkBox_all_curves_3d;
    // In each projection mode "All Curves" on and off again redraws the
    // single surface; its colours stay those of depth.
    for (const char* name : {"colours_oct", "colours_octa"}) {
        QTest::mouseClick(mode, Qt::LeftButton);
        QTest::mouseClick(all, Qt::LeftButton);
        QTest::mouseClick(all, Qt::LeftButton);
        ASSERT_FALSE(all->isChecked());
        EXPECT_GE(hueBuckets(shot3D(name)), 5) << name;
    }
    QTest::mouseClick(mode, Qt::LeftButton);  // back to Layer
    ASSERT_EQ(mode->text(), "Layer");
    EXPECT_GE(hueBuckets(shot3D("colours_layer_again")), 5);
}

TEST_F(ViewsScreen, TheOrientationMarkerKeepsToItsCornerOffTheSurface) {
    loadVolume();
    loadSegmentation();
    const QImage surface = shot3D("marker_off");
    const QImage marked = shot3D("marker_on", true);
    ASSERT_EQ(surface.size(), marked.size());
    // The marker: where the two pictures differ.
    QRect marker;
    for (int y = 0; y < marked.height(); ++y)
        for (int x = 0; x < marked.width(); ++x) {
            const QRgb p = marked.pixel(x, y), q = surface.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60)
                marker |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(marker.isEmpty());
    EXPECT_GT(marker.left(), marked.width() / 2) << "right half";
    EXPECT_LT(marker.bottom(), marked.height() / 2) << "upper half";
    int covered = 0;
    for (int y = marker.top(); y <= marker.bottom(); ++y)
        for (int x = marker.left(); x <= marker.right(); ++x) covered += !isBackground(surface.pixel(x, y));
    EXPECT_EQ(covered, 0) << "surface pixels under the marker";
    EXPECT_GT(surfacePixels(surface), surface.width() * surface.height() / 10);
}

TEST_F(ViewsScreen, TheTransposedEnfaceKeepsTheStrokeMarksAndReadsThePointerOut) {
    loadVolume();
    loadSegmentation();
    QTest::mouseClick(panel->sideForm().pushButton_Switch_Interp, Qt::LeftButton);
    ASSERT_TRUE(panel->aiRun().enableInterpolation);
    panel->sideForm().comboBox_corrector->setCurrentText(QStringLiteral("Pen"));
    panel->bframes().widgets().plotB->viewBox()->autoRange();
    settle();

    // A Pen stroke along the ILM of frame kFrame, A-scans 30 to 60.
    qorvex::plot::PlotView* b = panel->bframes().widgets().viewB;
    const int ilm = window->scan().gCurve_data->indexOf(QStringLiteral("ILM"));
    const QVector<double> shown = panel->bframes().widgets().plotB->curves()[ilm];
    std::vector<QPoint> path;
    for (int a = 30; a <= 60; a += 5) path.push_back(b->mapFromData(QPointF(a, shown[a] - 2)).toPoint());
    sendMouse(b->viewport(), QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton);
    for (const QPoint& p : path) sendMouse(b->viewport(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    sendMouse(b->viewport(), QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton);
    settle();
    ASSERT_EQ(panel->enface()._get_slab_key(), "ILM");

    const QColor magenta(255, 0, 255);
    qorvex::plot::PlotView* enface = panel->enface().widgets().view;
    const int upright = pixelsNear(shotOf(enface, "enface_marks"), magenta, 30);
    EXPECT_GT(upright, 20);

    QTest::mouseClick(panel->form().pushButton_transp, Qt::LeftButton);
    ASSERT_TRUE(panel->enface().isTranspose);
    const QImage transposed = shotOf(enface, "enface_marks_transposed");
    EXPECT_GT(pixelsNear(transposed, magenta, 30), upright / 2) << "the marks survive the transposition";
    // Where they belong: frame kFrame across, A-scans 30..60 down.
    const double fs = panel->enface()._enface_frame_scale, as = panel->enface()._enface_ascan_scale;
    ASSERT_EQ(fs, 4.0);
    ASSERT_EQ(as, 1.0);
    const QPointF dpr(transposed.width() / double(enface->width()), transposed.height() / double(enface->height()));
    const auto screen = [&](QPointF data) {
        const QPointF p = enface->mapFromData(data);
        return QPoint(int(p.x() * dpr.x()), int(p.y() * dpr.y()));
    };
    int onMarks = 0;
    for (int a = 32; a <= 58; a += 2) {
        const QRgb p = transposed.pixel(screen(QPointF((kFrame - 1 + 0.5) * fs, (a + 0.5) * as)));
        onMarks += qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) > 200;
    }
    EXPECT_GE(onMarks, 12) << "magenta at frame " << kFrame << ", A-scans 32..58";

    // The pointer over frame 16, A-scan 70 of the transposed view.
    // The screen's pointer goes there first, so that no late leave event of
    // the stroke's view clears the read-out after the move.
    const QPoint at = enface->mapFromData(QPointF(16.4 * fs, 70.0 * as)).toPoint();
    QCursor::setPos(enface->viewport()->mapToGlobal(at));
    settle();
    sendMouse(enface->viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    const bool read = QTest::qWaitFor(
        [&] { return window->readouts().status_mouse_pos()->text() == QLatin1String("Enface: 16x, 70y"); }, 3000);
    EXPECT_TRUE(read) << window->readouts().status_mouse_pos()->text().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
