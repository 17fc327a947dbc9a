// Key-frame interpolation in the panel: the switch and restart buttons, the
// marks per boundary, corrections of key frames and the frames between them
// (plain and on the flattened view), marks of another shape, and the redraws.

#include "fake_host.h"

#include "StrataPanel/StrataPanel.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/utils/utilsDataProcessing.h"

#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace qorvex;

namespace {

// Curves and marks are F by W arrays. The three sizes differ, so an array built with two of them
// swapped fails the shape checks.
constexpr std::int64_t F = 30, R = 200, W = 8;

// Each test gets its own fake host and panel, with known flat boundaries in the active set. A test
// edits a curve with editFrame, reports it through _update_interp_regions, then reads the curves,
// the marks and the recorded redraws.
class PanelInterp : public ::testing::Test {
protected:
    void SetUp() override {
        host->state.store = DataProcessing::create_zero_curve_dict(F, R, W);
        host->state.active = host->state.store->get("None_012");
        // Each boundary is flat at 50 plus its place in the key list: ILM at 51, NFLGCL at 52,
        // RPEBM at 61. An untouched frame is recognised by this number in the tests below.
        for (const auto& [key, curve] : host->state.active->curves)
            host->state.active->setCurve(key, NdArray::full<double>({F, W}, 50.0 + boundaryKeys().indexOf(key)));
        host->frame->setRange(1, static_cast<int>(F));
        // Only "_refreshGUI" requests are recorded, so other kinds of redraw don't disturb the
        // counts.
        panel->setRedrawObserver([this](const QString& kind, const UpdateUIItems& items, bool) {
            if (kind == "_refreshGUI") redraws.push_back(items);
        });
    }

    // What the boundary editor leaves behind: frame f of `key` set to v + column.
    void editFrame(const QString& key, int f, double v) {
        // The stored array is copied, changed and set again. This alone interpolates nothing; the
        // test has to call _update_interp_regions afterwards, with the edit already in place.
        std::vector<double> values = host->state.active->curve(key)->toVector<double>();
        for (int c = 0; c < W; ++c) values[static_cast<std::size_t>(f * W + c)] = v + c;
        host->state.active->setCurve(key, NdArray::fromVector<double>({F, W}, values));
    }
    double at(const QString& key, int f, int c) const { return host->state.active->curve(key)->at<double>({f, c}); }

    // The host has to be declared before the panel, since members are initialised in this order
    // and the panel's initialiser takes the host.
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<StrataPanel> panel = std::make_unique<StrataPanel>(host);
    std::vector<UpdateUIItems> redraws;
};

TEST_F(PanelInterp, TheSwitchStartsAndDropsTheMarksAndSetsTheButtons) {
    auto& cp = panel->sideForm();
    EXPECT_EQ(cp.pushButton_Switch_Interp->text(), "Interpolation: OFF");
    EXPECT_FALSE(cp.pushButton_Restart_Interp->isEnabled());

    cp.pushButton_Switch_Interp->click();
    EXPECT_TRUE(panel->aiRun().enableInterpolation);
    EXPECT_EQ(cp.pushButton_Switch_Interp->text(), "Interpolation: ON");
    EXPECT_FALSE(cp.pushButton_Switch_Interp->icon().isNull());
    EXPECT_TRUE(cp.pushButton_Restart_Interp->isEnabled());
    // The step is locked while interpolation is on, which is why tests needing a certain step set
    // it before switching.
    EXPECT_FALSE(cp.spinBox_Interp_step->isEnabled());
    ASSERT_TRUE(panel->aiRun().interp_key_curve_ranges);
    ASSERT_EQ(panel->aiRun().interp_key_curve_ranges->size(), 14u);
    // One array of marks per boundary, shaped like its curve, where 1 means that the A-scan of
    // that frame was corrected by hand. All start at 0.
    for (const auto& [key, marks] : *panel->aiRun().interp_key_curve_ranges) {
        EXPECT_EQ(marks->dtype(), DType::UInt8);
        EXPECT_EQ(marks->shape(), (Shape{F, W}));
        for (auto m : marks->toVector<std::uint8_t>()) ASSERT_EQ(m, 0);
    }
    ASSERT_EQ(redraws.size(), 1u);
    EXPECT_EQ(redraws.back(), (UpdateUIItems{.enfaceA_interp = true}));

    // Leaves marks on frame 3, so that switching off has something to clear; otherwise the zeros
    // checked at the end would prove nothing.
    panel->aiRun()._update_interp_regions("ILM", 3, 0, 4);
    cp.pushButton_Switch_Interp->click();
    EXPECT_FALSE(panel->aiRun().enableInterpolation);
    EXPECT_EQ(cp.pushButton_Switch_Interp->text(), "Interpolation: OFF");
    EXPECT_FALSE(cp.pushButton_Restart_Interp->isEnabled());
    EXPECT_TRUE(cp.spinBox_Interp_step->isEnabled());
    for (auto m : panel->aiRun().interp_key_curve_ranges->at("ILM")->toVector<std::uint8_t>()) ASSERT_EQ(m, 0);
}

TEST_F(PanelInterp, RestartEmptiesTheMarksOnlyWhileOn) {
    // The handler is called directly because the button is disabled while interpolation is off,
    // and click() on a disabled button does nothing. No marks are created, but a redraw is still
    // asked for.
    panel->aiRun().onRunInterpolation();
    EXPECT_FALSE(panel->aiRun().interp_key_curve_ranges);
    EXPECT_EQ(redraws.back(), (UpdateUIItems{.enfaceA_interp = true}));

    panel->aiRun().onSwitchInterpolation();
    panel->aiRun()._update_interp_regions("RPEBM", 4, 2, 5);
    EXPECT_EQ(panel->aiRun().interp_key_curve_ranges->at("RPEBM")->at<std::uint8_t>({4, 3}), 1);
    panel->sideForm().pushButton_Restart_Interp->click();
    EXPECT_EQ(panel->aiRun().interp_key_curve_ranges->at("RPEBM")->at<std::uint8_t>({4, 3}), 0);
}

TEST_F(PanelInterp, FramesBetweenKeyFramesFollowTheCorrections) {
    panel->sideForm().spinBox_Interp_step->setValue(5);
    panel->aiRun().onSwitchInterpolation();
    // Drops the redraw caused by the switch, leaving one entry for each of the two corrections
    // counted below.
    redraws.clear();

    editFrame("ILM", 10, 100);
    panel->aiRun()._update_interp_regions("ILM", 10, 0, W);
    EXPECT_EQ(at("ILM", 12, 0), 51.0);  // one key frame: nothing between yet
    editFrame("ILM", 14, 140);
    panel->aiRun()._update_interp_regions("ILM", 14, 0, W);
    // From 100 at frame 10 to 140 at frame 14 the line rises by 10 a frame, so frame 12 gets 120.
    // Each A-scan has its own line, hence + c.
    for (int c = 0; c < W; ++c)
        for (int f = 10; f <= 14; ++f) EXPECT_DOUBLE_EQ(at("ILM", f, c), 100 + 10 * (f - 10) + c) << f;
    EXPECT_DOUBLE_EQ(at("ILM", 9, 0), 51.0);
    EXPECT_DOUBLE_EQ(at("ILM", 15, 0), 51.0);
    EXPECT_DOUBLE_EQ(at("NFLGCL", 12, 0), 52.0);  // other boundaries untouched
    const auto marks = panel->aiRun().interp_key_curve_ranges->at("ILM");
    EXPECT_EQ(marks->at<std::uint8_t>({10, 0}), 1);
    EXPECT_EQ(marks->at<std::uint8_t>({14, W - 1}), 1);
    // Filled frames stay unmarked. Were they marked, a later pass would take them for key frames
    // and no longer redraw them.
    EXPECT_EQ(marks->at<std::uint8_t>({12, 0}), 0);
    ASSERT_EQ(redraws.size(), 2u);
    EXPECT_EQ(redraws.back(), (UpdateUIItems{.enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true}));

    // A correction between them re-draws each side through it.
    editFrame("ILM", 12, 200);
    panel->aiRun()._update_interp_regions("ILM", 12, 0, W);
    // The new key frame splits the span into two lines: (100 + 200) / 2 = 150 at frame 11 and (200
    // + 140) / 2 = 170 at frame 13.
    EXPECT_DOUBLE_EQ(at("ILM", 11, 0), 150.0);
    EXPECT_DOUBLE_EQ(at("ILM", 13, 0), 170.0);

    // Key frames farther apart than the step stay apart.
    editFrame("ILM", 20, 300);
    // Frames 14 and 20 are 6 apart, more than the step of 5, so frame 17 keeps its first value.
    panel->aiRun()._update_interp_regions("ILM", 20, 0, W);
    EXPECT_DOUBLE_EQ(at("ILM", 17, 0), 51.0);
}

TEST_F(PanelInterp, OnTheFlattenedViewTheLinesRunInFlattenedRows) {
    std::vector<double> shift(static_cast<std::size_t>(F * W));
    // The offsets repeat 0, 5, 10 over the frames: 5 at frame 10, 10 at frames 11 and 14, 0 at
    // frame 12. A line that is straight in flattened rows is therefore not straight in stored
    // ones, where frame 12 would get 120.
    for (int f = 0; f < F; ++f)
        for (int c = 0; c < W; ++c) shift[static_cast<std::size_t>(f * W + c)] = (f % 3) * 5.0;
    host->state.active->flatten_offset = NdArray::fromVector<double>({F, W}, shift);
    host->state.flattened = true;
    panel->sideForm().spinBox_Interp_step->setValue(5);
    panel->aiRun().onSwitchInterpolation();

    editFrame("RPEBM", 10, 100);  // flattened: 105 + c
    panel->aiRun()._update_interp_regions("RPEBM", 10, 0, W);
    editFrame("RPEBM", 14, 140);  // flattened: 150 + c
    panel->aiRun()._update_interp_regions("RPEBM", 14, 0, W);
    // Frame 12 (offset 0) lies halfway between 105 and 150 in flattened rows.
    EXPECT_DOUBLE_EQ(at("RPEBM", 12, 0), 127.5);
    // A quarter of the way from 105 to 150 is 116.25; adding A-scan 2 and taking off the offset of
    // 10 stores 108.25.
    EXPECT_DOUBLE_EQ(at("RPEBM", 11, 2), (105 + 11.25) + 2 - 10.0);
    EXPECT_DOUBLE_EQ(at("RPEBM", 10, 3), 103.0);  // key frames keep their stored rows exactly
    EXPECT_DOUBLE_EQ(at("RPEBM", 20, 3), 61.0);
}

TEST_F(PanelInterp, MarksOfAnotherShapeStartAfreshAndOddInputsChangeNothing) {
    panel->aiRun().onSwitchInterpolation();
    // No marks for a key: nothing happens.
    panel->aiRun().interp_key_curve_ranges->erase("EZ");
    // The array pointer is kept, so the comparison below tells whether the curve was replaced at
    // all, even by equal values.
    const ArrayPtr ez = host->state.active->curve("EZ");
    panel->aiRun()._update_interp_regions("EZ", 3, 0, W);
    EXPECT_EQ(host->state.active->curve("EZ"), ez);
    EXPECT_FALSE(panel->aiRun().interp_key_curve_ranges->contains("EZ"));

    // The active set changed to another view (frames and A-scans swapped).
    const CurveSetPtr swapped = host->state.store->get("None_210");
    ASSERT_EQ(swapped->curve("ILM")->shape(), (Shape{W, F}));
    host->state.active = swapped;
    // The marks still have the old {F, W} shape here. They are replaced by an empty array of the
    // curve's new shape before the correction is marked. The last A-scan is exclusive: 0 to 4
    // marks 0 .. 3.
    panel->aiRun()._update_interp_regions("ILM", 2, 0, 4);
    const auto marks = panel->aiRun().interp_key_curve_ranges->at("ILM");
    EXPECT_EQ(marks->shape(), (Shape{W, F}));
    EXPECT_EQ(marks->at<std::uint8_t>({2, 3}), 1);
    EXPECT_EQ(marks->at<std::uint8_t>({2, 4}), 0);

    // A flatten offset that does not fit the curve: nothing is drawn.
    host->state.flattened = true;
    host->state.active->flatten_offset = NdArray::full<double>({F, W}, 1.0);
    const ArrayPtr ilm = host->state.active->curve("ILM");
    panel->aiRun()._update_interp_regions("ILM", 4, 0, 4);
    EXPECT_EQ(host->state.active->curve("ILM"), ilm);

    // Switched off after a reset: no marks, nothing marked.
    panel->reset_state();
    // With interpolation off there are no marks to look up, so the call must return without
    // creating any.
    panel->aiRun()._update_interp_regions("ILM", 4, 0, 4);
    EXPECT_FALSE(panel->aiRun().interp_key_curve_ranges);
}

}  // namespace
