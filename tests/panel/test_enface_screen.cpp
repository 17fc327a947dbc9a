// On a real display: the phantom placed in the main window, its en-face view
// in the "oct" mode over the "Outer" slab. Retinal vessels cast shadows on
// the layers below them; the phantom draws the vessels in its OCTA volume
// only, so the test casts their shadows into the OCT volume it loads. The
// screenshot shows the shadows as darker lines and the yellow indicator line
// at the current frame.

#include "screen_pixels.h"
#include "shown_window.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/ScanStore.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using qorvex::ArrayPtr;

constexpr std::int64_t kFrames = 48, kRows = 160, kAscans = 160;
constexpr int kFrame = 20;


// Per frame and A-scan: whether a vessel of the OCTA volume lies above.
std::vector<bool> vesselMask(const ArrayPtr& octa) {
    std::vector<double> flow(kFrames * kAscans, 0.0);
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (std::int64_t r = 0; r < kRows; ++r)
            for (std::int64_t a = 0; a < kAscans; ++a) {
                const std::array<std::int64_t, 3> at{f, r, a};
                flow[f * kAscans + a] = std::max(flow[f * kAscans + a], octa->valueAt(at));
            }
    const double top = *std::max_element(flow.begin(), flow.end());
    std::vector<bool> mask;
    for (double v : flow) mask.push_back(v > 0.5 * top);
    return mask;
}

// The OCT volume with every A-scan under a vessel darkened below the OPL.
ArrayPtr castShadows(const strataview::phantom::Phantom& p, const std::vector<bool>& vessels) {
    const ArrayPtr opl = p.curves->curve(QStringLiteral("OPLONL"));
    qorvex::ArrayBuilder b(qorvex::DType::UInt16, {kFrames, kRows, kAscans});
    auto* out = b.data<std::uint16_t>();
    const std::uint16_t* in = p.oct->contiguous()->origin<std::uint16_t>();
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (std::int64_t r = 0; r < kRows; ++r)
            for (std::int64_t a = 0; a < kAscans; ++a) {
                const std::int64_t i = (f * kRows + r) * kAscans + a;
                const std::array<std::int64_t, 2> fa{f, a};
                const bool shade = vessels[f * kAscans + a] && r >= opl->valueAt(fa);
                out[i] = shade ? static_cast<std::uint16_t>(in[i] * 0.3) : in[i];
            }
    return std::move(b).finish();
}

class EnfaceScreen : public ::testing::Test {
protected:
    void SetUp() override {
        strataview::phantom::PhantomOptions o;
        o.frames = kFrames;
        o.rows = kRows;
        o.ascans = kAscans;
        o.octa = true;
        phantom = strataview::phantom::make_phantom(o);
        vessels = vesselMask(phantom.octa);
        oct = castShadows(phantom, vessels);
        window = std::make_unique<StrataView>();
        panel = showWindowWithPanel(*window);
        ASSERT_TRUE(panel);
        ScanState next = window->scan();
        next.oct_data = next.oct_data_raw = oct;
        next.octa_data = next.octa_data_raw = phantom.octa;
        next.oct_data_range = ScanState::displayRange(oct);
        next.octa_data_range = ScanState::displayRange(phantom.octa);
        next.volume_size = {kFrames, kRows, kAscans};
        next.gCurve_data = phantom.curves;
        window->store().install(std::move(next));
        window->ui()->spinBox_frameIdx->setRange(1, kFrames);
        window->ui()->spinBox_frameIdx->setValue(kFrame);
        panel->onTabChanged(true);
        settle();
    }

    void settle() {
        QTest::qWait(300);
        QApplication::processEvents();
    }

    strataview::phantom::Phantom phantom;
    std::vector<bool> vessels;
    ArrayPtr oct;
    std::unique_ptr<StrataView> window;
    StrataPanel* panel = nullptr;
};

TEST_F(EnfaceScreen, VesselShadowsAndTheFrameIndicator) {
    panel->form().pushButton_enface_mode->click();  // "oct"
    panel->form().comboBox_enfaceA_Slab->setCurrentText(QStringLiteral("Outer"));
    panel->enface().widgets().plot->viewBox()->autoRange();
    settle();
    ASSERT_EQ(panel->enface()._enface_mode, "oct");
    ASSERT_TRUE(panel->enface()._enface_proj_img);
    ASSERT_EQ(panel->enface().widgets().image->image()->shape(), (qorvex::Shape{kAscans, kAscans}));

    qorvex::plot::PlotView* view = panel->enface().widgets().view;
    const QImage shot = view->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
        shot.save(QString::fromUtf8(dir) + QStringLiteral("/enface_oct_outer.png"));

    // Screen luminance over the A-scans under a vessel against the others,
    // sampled at the centres of the displayed pixels.
    const double fs = panel->enface()._enface_frame_scale, as = panel->enface()._enface_ascan_scale;
    double shadowSum = 0, clearSum = 0;
    int shadowN = 0, clearN = 0;
    const QPointF dpr(shot.width() / double(view->width()), shot.height() / double(view->height()));
    for (std::int64_t y = 0; y < kAscans; y += 2)
        for (std::int64_t x = 0; x < kAscans; x += 2) {
            const auto f = static_cast<std::int64_t>(y / fs), a = static_cast<std::int64_t>(x / as);
            if (f == kFrame - 1 || f == kFrame) continue;  // leave the indicator line out
            const QPointF p = view->mapFromData(QPointF(x + 0.5, y + 0.5));
            const QPoint px(int(p.x() * dpr.x()), int(p.y() * dpr.y()));
            if (!shot.rect().contains(px)) continue;
            const int l = luminance(shot.pixel(px));
            if (vessels[f * kAscans + a]) shadowSum += l, ++shadowN;
            else clearSum += l, ++clearN;
        }
    ASSERT_GT(shadowN, 50);
    ASSERT_GT(clearN, 50);
    EXPECT_LT(shadowSum / shadowN, 0.7 * (clearSum / clearN)) << "vessel shadows darker than the rest";

    // The indicator: a yellow line across the view on the centre of the
    // current frame's row.
    const double lineY = (kFrame - 0.5) * fs - 0.5;
    const QPointF left = view->mapFromData(QPointF(0, lineY)), right = view->mapFromData(QPointF(kAscans, lineY));
    int yellow = 0;
    for (int x = int(left.x() * dpr.x()) + 2; x < int(right.x() * dpr.x()) - 2; ++x)
        for (int dy = -2; dy <= 2; ++dy) {
            const QPoint px(x, int(left.y() * dpr.y()) + dy);
            if (!shot.rect().contains(px)) continue;
            const QRgb c = shot.pixel(px);
            yellow += qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80;
        }
    EXPECT_GT(yellow, int((right.x() - left.x()) * dpr.x() / 2)) << "indicator line at frame " << kFrame;
}

TEST_F(EnfaceScreen, TheOctaModeShowsTheVesselsBright) {
    panel->form().pushButton_enface_mode->click();
    panel->form().pushButton_enface_mode->click();  // "octa", slab "Whole"
    settle();
    ASSERT_EQ(panel->enface()._enface_mode, "octa");
    const ArrayPtr proj = panel->enface()._enface_proj_img;
    ASSERT_TRUE(proj);
    double on = 0, off = 0;
    int nOn = 0, nOff = 0;
    const auto values = proj->toVector<double>();
    for (std::size_t i = 0; i < values.size(); ++i) (vessels[i] ? (on += values[i], ++nOn) : (off += values[i], ++nOff));
    ASSERT_GT(nOn, 0);
    EXPECT_GT(on / nOn, 2.0 * (off / nOff));
    const QImage shot = panel->enface().widgets().view->grab().toImage();
    if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
        shot.save(QString::fromUtf8(dir) + QStringLiteral("/enface_octa_whole.png"));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
