// On a real display, through the main window: the en-face rows of a scan
// with fewer frames than A-scans. Each frame fills a full row of the square
// view, the first and the last too; the current-frame line lies on the
// centre of its row; a click anywhere in a row selects that row's frame; the
// pointer read-out gives the position and the value of one frame; zoomed in,
// a click off a row's centre puts the line on the centre. On a
// 10-frame and a 32-frame scan of 64 A-scans, transposed and not.

#include "screen_pixels.h"
#include "shown_window.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/ScanStore.h"
#include "window/StatusReadouts.h"
#include "window/ViewTransforms.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/plot_view.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t kRows = 96, kAscans = 64;

int colourDistance(QRgb p, QRgb q) {
    return std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
}

bool isYellow(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80; }

void save(const QImage& image, const QString& name) {
    if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
        image.save(QString::fromUtf8(dir) + QStringLiteral("/%1.png").arg(name));
}

struct RowsCase {
    std::int64_t frames;
    bool transposed;
};

class EnfaceRowsScreen : public ::testing::TestWithParam<RowsCase> {
protected:
    void SetUp() override {
        const RowsCase& c = GetParam();
        strataview::phantom::PhantomOptions o;
        o.frames = c.frames;
        o.rows = kRows;
        o.ascans = kAscans;
        const auto phantom = strataview::phantom::make_phantom(o);
        // The ILM one depth per frame, neighbouring frames far apart: each
        // frame's row shows one colour of its own.
        std::vector<double> depth;
        for (std::int64_t f = 0; f < c.frames; ++f)
            for (std::int64_t a = 0; a < kAscans; ++a)
                depth.push_back(20.0 + 40.0 * double(f * 7 % c.frames) / double(c.frames - 1));
        const auto set = phantom.curves->clone();
        set->setCurve("ILM", qorvex::NdArray::fromVector<double>({c.frames, kAscans}, depth));

        window = std::make_unique<StrataView>();
        panel = showWindowWithPanel(*window);
        ASSERT_TRUE(panel);
        window->store().install(window->scan().withVolumes({.oct = phantom.oct, .resetFlattening = true}));
        window->ui()->spinBox_frameIdx->setRange(1, int(c.frames));
        window->store().install(window->scan().withCurveSet(set));
        window->transforms().onTransform_changed();
        settle();
        ASSERT_EQ(panel->enface()._get_slab_key(), "ILM");
        if (c.transposed) QTest::mouseClick(panel->form().pushButton_transp, Qt::LeftButton);
        ASSERT_EQ(panel->enface().isTranspose, c.transposed);
        settle();
        ASSERT_EQ(panel->enface()._enface_display_side, kAscans);
        scale = panel->enface()._enface_frame_scale;
        ASSERT_DOUBLE_EQ(scale, double(kAscans) / double(c.frames));
    }
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return qorvex::workers::liveJobThreads() == 0; }, 10000));
    }
    void settle() {
        QTest::qWait(300);
        QApplication::processEvents();
    }

    qorvex::plot::PlotView* view() const { return panel->enface().widgets().view; }
    QSpinBox* frameBox() const { return window->ui()->spinBox_frameIdx; }
    // The widget point of `along` display units down the frames, in the
    // middle of the A-scans.
    QPointF pointAt(double along) const {
        const double across = kAscans / 2.0;
        return view()->mapFromData(GetParam().transposed ? QPointF(along, across) : QPointF(across, along));
    }
    // The point `fraction` of the way through the row of 0-based `frame`
    // (the square's pixel p covers p - 0.5 to p + 0.5).
    QPointF inRow(int frame, double fraction) const { return pointAt((frame + fraction) * scale - 0.5); }
    QImage shot(const QString& name) {
        settle();
        const QImage image = view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        save(image, name);
        return image;
    }
    QRgb pixelAt(const QImage& image, QPointF widgetPoint) const {
        const double dpr = image.width() / double(view()->width());
        return image.pixel(int(widgetPoint.x() * dpr), int(widgetPoint.y() * dpr));
    }
    // The screen's pointer goes there first; a late leave event of the
    // previous move may still clear the read-out, so the move is sent again
    // until the read-out shows a position.
    void hover(QPointF at) {
        const QPoint p = at.toPoint();
        QCursor::setPos(view()->viewport()->mapToGlobal(p));
        QLabel* position = window->readouts().status_mouse_pos();
        for (int attempt = 0; attempt < 20; ++attempt) {
            QTest::qWait(30);
            QMouseEvent move(QEvent::MouseMove, QPointF(p), view()->viewport()->mapToGlobal(QPointF(p)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view()->viewport(), &move);
            QApplication::processEvents();
            if (position->text().startsWith(QLatin1String("Enface:"))) return;
        }
    }
    // Widget pixels a display unit spans across the frames.
    double unit() const {
        const QPointF step = pointAt(1.0) - pointAt(0.0);
        return std::abs(GetParam().transposed ? step.x() : step.y());
    }
    // The current-frame line in `image` lies on the centre of 1-based `frame`'s row.
    void expectLineOnRowCentre(const QImage& image, int frame) const {
        const double dpr = image.width() / double(view()->width());
        const QPointF centre = inRow(frame - 1, 0.5);
        const double u = unit();
        // Yellow pixels across the frames, through the middle A-scan.
        double sum = 0;
        int yellow = 0;
        for (int k = -int(2 * scale * u); k <= int(2 * scale * u); ++k) {
            const QPointF at = GetParam().transposed ? QPointF(centre.x() + k, centre.y()) : QPointF(centre.x(), centre.y() + k);
            const QPoint px(int(at.x() * dpr), int(at.y() * dpr));
            if (!image.rect().contains(px) || !isYellow(image.pixel(px))) continue;
            sum += k;
            ++yellow;
        }
        ASSERT_GT(yellow, 0) << "frame " << frame;
        EXPECT_LE(std::abs(sum / yellow), 0.5 * u + 1.5) << "line off the centre of frame " << frame << "'s row";
    }
    QString name(const char* what) const {
        return QStringLiteral("enface_rows_%1%2_%3")
            .arg(GetParam().frames)
            .arg(GetParam().transposed ? "_transposed" : "")
            .arg(QLatin1String(what));
    }

    std::unique_ptr<StrataView> window;
    StrataPanel* panel = nullptr;
    double scale = 1.0;
};

TEST_P(EnfaceRowsScreen, EachFrameFillsAFullRowThatTheLineAClickAndTheReadOutAgreeOn) {
    const int frames = int(GetParam().frames);
    const int current = frames / 2;  // its row carries the line and is left out of the row check
    frameBox()->setValue(current + 1);
    const QImage rows = shot(name("rows"));

    // Every row one colour from near its top to near its bottom, the first
    // and the last row too, and another colour than its neighbours.
    for (int f = 0; f < frames; ++f) {
        if (f == current) continue;
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const QRgb centre = pixelAt(rows, inRow(f, 0.5));
        EXPECT_LE(colourDistance(pixelAt(rows, inRow(f, 0.2)), centre), 6);
        EXPECT_LE(colourDistance(pixelAt(rows, inRow(f, 0.8)), centre), 6);
        if (f > 0 && f - 1 != current) {
            EXPECT_GT(colourDistance(pixelAt(rows, inRow(f - 1, 0.5)), centre), 12);
        }
    }

    // The current-frame line on the centre of its row, at the first and the last frame.
    const bool transposed = GetParam().transposed;
    for (const int frame : {1, frames}) {
        frameBox()->setValue(frame);
        expectLineOnRowCentre(shot(name(frame == 1 ? "line_first" : "line_last")), frame);
    }

    // A click in either half of a row selects its frame; the read-out there
    // names that frame and reads its value.
    QLabel* position = window->readouts().status_mouse_pos();
    QLabel* value = window->readouts().status_pixel_value_pos();
    for (const int f : {0, 1, frames / 3, frames - 2, frames - 1}) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const QString frameText = transposed ? QStringLiteral("Enface: %1x").arg(f) : QStringLiteral(", %1y").arg(f);
        hover(inRow(f, 0.5));
        const QString centreValue = value->text();
        EXPECT_TRUE(position->text().contains(frameText)) << position->text().toStdString();
        for (const double fraction : {0.25, 0.75}) {
            frameBox()->setValue(f == 0 ? frames : 1);
            QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, inRow(f, fraction).toPoint());
            QApplication::processEvents();
            EXPECT_EQ(frameBox()->value(), f + 1) << "click at " << fraction << " of the row";
            hover(inRow(f, fraction));
            EXPECT_TRUE(position->text().contains(frameText)) << fraction << ": " << position->text().toStdString();
            EXPECT_EQ(value->text(), centreValue) << fraction;
        }
    }
}

// Zoomed in, a row spans many screen pixels: a click off its centre still
// puts the line on the centre of the row it selected, whether the frame
// changed or not.
TEST_P(EnfaceRowsScreen, ZoomedInAClickPutsTheLineOnTheRowCentre) {
    const int frames = int(GetParam().frames);
    const int current = frames / 2;  // 0-based
    frameBox()->setValue(current + 1);
    settle();
    const double before = unit();
    for (int step = 0; step < 6; ++step) {
        const QPointF at = inRow(current, 0.5);
        QWheelEvent wheel(at, view()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view()->viewport(), &wheel);
    }
    settle();
    ASSERT_GT(unit(), 2.5 * before) << "not zoomed in";
    ASSERT_GT(scale * unit(), 30.0) << "rows too thin to tell a click from a centre";
    // Clicks near either end of the neighbouring rows and of the current
    // one, where both the click and the row's centre are in view.
    struct Click {
        int frame;  // 0-based
        double fraction;
    };
    const QRect shown = view()->viewport()->rect();
    std::vector<Click> clicks;
    for (const int frame : {current - 1, current + 1, current})
        for (const double fraction : {0.15, 0.85})
            if (shown.contains(inRow(frame, fraction).toPoint()) && shown.contains(inRow(frame, 0.5).toPoint()))
                clicks.push_back({frame, fraction});
    ASSERT_TRUE(std::any_of(clicks.begin(), clicks.end(), [&](const Click& c) { return c.frame != current; }));
    ASSERT_TRUE(std::any_of(clicks.begin(), clicks.end(), [&](const Click& c) { return c.frame == current; }));
    for (const Click& c : clicks) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " at " << c.fraction);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, inRow(c.frame, c.fraction).toPoint());
        QApplication::processEvents();
        ASSERT_EQ(frameBox()->value(), c.frame + 1);
        expectLineOnRowCentre(shot(name("zoomed_click") + QString::number(c.frame) + (c.fraction < 0.5 ? "a" : "b")),
                              c.frame + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Scans, EnfaceRowsScreen,
                         ::testing::Values(RowsCase{10, false}, RowsCase{10, true}, RowsCase{32, false},
                                           RowsCase{32, true}),
                         [](const ::testing::TestParamInfo<RowsCase>& info) {
                             return std::to_string(info.param.frames) + "Frames" +
                                    (info.param.transposed ? "Transposed" : "");
                         });

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
