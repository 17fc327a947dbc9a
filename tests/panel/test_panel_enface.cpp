// The en-face view with real widgets over a phantom in a stand-in main
// window, on its own and in the panel: the modes and slab choices, the layer map and the
// slab projections, the square display and its levels, the transposition,
// the key-frame overlay and the frame indicator; and the en-face geometry
// helpers on their own.

#include "phantom_host.h"

#include "StrataPanel/BoundaryControls.h"
#include "StrataPanel/EnfaceView.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "StrataPanel/enface_geometry.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/utils/enface.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>

#include <QSignalBlocker>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using qorvex::ArrayPtr;
using qorvex::NdArray;

// The A-scan count is the largest of the two en-face extents, so the square display is 64 pixels
// wide, with one pixel per A-scan and 64 / 12 = 5.33 pixel rows per frame. That uneven frame scale
// exercises the rounding between frames and display rows, which a whole-number ratio would hide.
constexpr std::int64_t kFrames = 12, kRows = 96, kAscans = 64;

// Keeps the list order, so comparing the result checks the order of the entries as well as their
// text.
QStringList comboTexts(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
}

// A null array gives an empty vector, so two missing images would compare equal. Tests that need
// an image therefore assert that it exists first. The shape is lost here too and has to be
// compared separately.
std::vector<float> floats(const ArrayPtr& a) { return a ? a->toVector<float>() : std::vector<float>{}; }

// Drives the whole panel: a click or a changed box sends a redraw request which the panel carries
// out at once, so the image can be read straight after it. Tests that write to the host state or
// to the view's fields must ask for a redraw themselves.
class PanelEnface : public ::testing::Test {
protected:
    void SetUp() override {
        phantom = makePhantom(kFrames, kRows, kAscans, true);
        // The host works on a clone of the curves, so a test can erase a boundary from the active
        // set while the phantom keeps the full set for computing expected images. The shown frame
        // starts at 3, which the indicator test relies on.
        host = hostShowing(phantom, phantom.curves->clone(), 3);
        panel = std::make_unique<StrataPanel>(host);
        // Attached after construction, so redraws made while the panel is being built are not
        // recorded. Other kinds of redraw are left out, which lets tests count the `_refreshGUI`
        // calls exactly.
        panel->setRedrawObserver([this](const QString& kind, const UpdateUIItems& items, bool) {
            if (kind == QLatin1String("_refreshGUI")) redraws.push_back(items);
        });
    }

    QComboBox* slabBox() const { return panel->form().comboBox_enfaceA_Slab; }
    QPushButton* modeButton() const { return panel->form().pushButton_enface_mode; }
    QDoubleSpinBox* lowSpin() const { return panel->form().doubleSpinBox_enfaceA_cmbar_low; }
    QDoubleSpinBox* highSpin() const { return panel->form().doubleSpinBox_enfaceA_cmbar_high; }
    ArrayPtr shown() const { return panel->enface().widgets().image->image(); }
    // Asks for the image, the indicators and the key-frame overlay together, which is what a mode
    // change requests as well. The 3-D view is not included.
    void redrawEnface() {
        panel->_refreshGUI(UpdateUIItems{.enfaceA_img = true, .enfaceA_indicators = true, .enfaceA_interp = true});
    }
    // Clicks through the cycle, so going from "oct" to "layer" passes "octa" and runs that mode's
    // redraw on the way. The mode must be one in the cycle, or the loop never ends.
    void toMode(const QString& mode) {
        while (panel->enface()._enface_mode != mode) modeButton()->click();
    }
    // The projection the view must show for a slab of the phantom's curves.
    ArrayPtr expectedProjection(const ArrayPtr& volume, const QString& topKey, const QString& bottomKey,
                                const char* kind, const ArrayPtr& offsets = nullptr) const {
        // Each edge of the slab is a single boundary with weight 1, so this helper fits the
        // presets bounded by plain curves but not Superficial, whose lower edge blends two. Null
        // offsets leave the boundaries where they lie in the unflattened volume.
        const auto maps = qorvex::enface::slabRowMaps({{phantom.curves->curve(topKey), 1.0}},
                                                      {{phantom.curves->curve(bottomKey), 1.0}}, kRows, offsets);
        // Stays at frames x A-scans, as the view keeps it in `_enface_proj_img`. Compare the
        // displayed image with the squared-up copy instead.
        return qorvex::DataProcessing::generate_enface_image(volume, maps.top, maps.bottom, QString::fromLatin1(kind));
    }

    strataview::phantom::Phantom phantom;
    std::shared_ptr<FakeHost> host;
    std::unique_ptr<StrataPanel> panel;
    // Grows with each recorded redraw, so tests clear it just before the action whose requests
    // they count.
    std::vector<UpdateUIItems> redraws;
};

// Checks the lookup tables without any widget. The slab presets are checked by boundary key and
// weight, since a wrong key would still give a plausible picture.
TEST(EnfaceTables, ModesLabelsProjectionsAndPresets) {
    EXPECT_EQ(strata_panel::ENFACE_MODE_CYCLE(), (QStringList{"layer", "oct", "octa"}));
    struct Mode {
        const char* mode;
        const char* label;
        // Empty for the layer mode, which maps a boundary's depth and projects no volume.
        std::optional<QString> projection;
        const char* next;
    };
    for (const Mode& m : {Mode{"layer", "Layer", std::nullopt, "oct"}, Mode{"oct", "OCT", QStringLiteral("Mean"), "octa"},
                          Mode{"octa", "OCTA", QStringLiteral("Maximum"), "layer"}}) {
        EXPECT_EQ(strata_panel::ENFACE_MODE_LABELS(m.mode), QString::fromLatin1(m.label));
        EXPECT_EQ(strata_panel::ENFACE_PROJ_TYPES(m.mode), m.projection);
        EXPECT_EQ(strata_panel::nextEnfaceMode(m.mode), QString::fromLatin1(m.next));
        EXPECT_TRUE(strata_panel::ENFACE_MODE_CMAPS(m.mode)) << m.mode;
    }
    EXPECT_EQ(strata_panel::enfaceSlabPresetNames(),
              (QStringList{"Superficial", "Intermediate", "Deep", "Inner", "Outer", "Choroid", "Whole"}));
    // Deep and Outer are two names for one slab, so an edit to the edges of either has to be made
    // to both.
    const auto* deep = strata_panel::findSlabPreset("Deep");
    const auto* outer = strata_panel::findSlabPreset("Outer");
    ASSERT_TRUE(deep && outer);
    EXPECT_EQ(deep->top.front().key, outer->top.front().key);
    EXPECT_EQ(deep->bottom.front().key, outer->bottom.front().key);
    const auto* sup = strata_panel::findSlabPreset("Superficial");
    // Stops the test here if the count is wrong, because the next lines index both entries. The
    // weights 0.33 and 0.67 add up to 1, putting the lower edge about two thirds of the way from
    // NFLGCL to IPLINL.
    ASSERT_EQ(sup->bottom.size(), 2u);
    EXPECT_EQ(sup->bottom[0].key, "NFLGCL");
    EXPECT_EQ(sup->bottom[0].weight, 0.33);
    EXPECT_EQ(sup->bottom[1].key, "IPLINL");
    EXPECT_EQ(sup->bottom[1].weight, 0.67);
    // The layer mode's numbered labels share the combo box with the preset names but are not
    // presets, so looking one up gives null and not a default slab.
    EXPECT_EQ(strata_panel::findSlabPreset("1.ILM"), nullptr);
}

// The en-face view on its own: the panel form's controls, the boundary rows
// of the side form and the stand-in host, without the rest of the panel. Its
// redraw requests are recorded, not carried out.
class EnfaceComponent : public ::testing::Test {
protected:
    // The boundary rows are built before the view because the view takes them by reference. The
    // view is a child of `formWidget`, which deletes it, so it is held as a plain pointer and must
    // not be deleted by the fixture.
    void SetUp() override {
        phantom = makePhantom(kFrames, kRows, kAscans);
        host = hostShowing(phantom, phantom.curves->clone(), 3);
        form.setupUi(&formWidget);
        side.setupUi(&sideWidget);
        boundaries = std::make_unique<BoundaryControls>(side, nullptr);
        enface = new EnfaceView(EnfaceControls{form.comboBox_enfaceA_Slab, form.pushButton_enface_mode,
                                               form.pushButton_transp, form.doubleSpinBox_enfaceA_cmbar_low,
                                               form.doubleSpinBox_enfaceA_cmbar_high},
                                host, *boundaries, true, &formWidget);
        form.verticalLayout_3->insertWidget(1, enface->widgets().view, 1);
        // Recording is all that happens to a request here, so no image appears after a click.
        // Tests on this fixture look at controls, remembered choices and signals.
        QObject::connect(enface, &EnfaceView::redrawRequested,
                         [this](const UpdateUIItems& items) { redraws.push_back(items); });
    }

    QComboBox* slabBox() { return form.comboBox_enfaceA_Slab; }
    QPushButton* modeButton() { return form.pushButton_enface_mode; }
    void toMode(const QString& mode) {
        while (enface->_enface_mode != mode) modeButton()->click();
    }

    strataview::phantom::Phantom phantom;
    std::shared_ptr<FakeHost> host;
    // Declared before the widgets so that it is destroyed after them: `formWidget` takes the view
    // down with it while the boundary rows the view was given still exist.
    std::unique_ptr<BoundaryControls> boundaries;
    QWidget sideWidget, formWidget;
    Ui_StrataPanel form;
    Ui_StrataSideControlPanel side;
    EnfaceView* enface = nullptr;  // owned by formWidget
    std::vector<UpdateUIItems> redraws;
};

// Starts in layer mode, so the three clicks run once round the cycle and end where they began,
// with the layer list and its first boundary back in place.
TEST_F(EnfaceComponent, ModeButtonCyclesLabelsColourMapsAndSlabLists) {
    EXPECT_EQ(modeButton()->text(), "Layer");
    EXPECT_EQ(slabBox()->currentText(), "1.ILM");
    EXPECT_EQ(comboTexts(slabBox()).size(), 14);
    struct Step {
        const char* mode;
        const char* label;
        // Null for "octa", whose colour map is compared with the table's own entry and not by
        // name.
        const char* cmap;
        const char* slab;
    };
    for (const Step& s : {Step{"oct", "OCT", "grayscale", "Whole"}, Step{"octa", "OCTA", nullptr, "Whole"},
                          Step{"layer", "Layer", "turbo", "1.ILM"}}) {
        // Cleared per step, so the count of one below belongs to this click alone.
        redraws.clear();
        modeButton()->click();
        EXPECT_EQ(enface->_enface_mode, s.mode);
        EXPECT_EQ(modeButton()->text(), s.label);
        EXPECT_EQ(slabBox()->currentText(), s.slab) << s.mode;
        if (s.cmap) EXPECT_EQ(enface->widgets().colorBar->colorMap()->name(), s.cmap);
        else EXPECT_EQ(enface->widgets().colorBar->colorMap(), strata_panel::ENFACE_MODE_CMAPS("octa"));
        ASSERT_EQ(redraws.size(), 1u) << s.mode;  // the refill itself sends no slab change
        // A mode change asks for the image, the indicators and the overlay but not for the 3-D
        // view, unlike a slab change made in layer mode.
        EXPECT_EQ(redraws[0], (UpdateUIItems{.enfaceA_img = true, .enfaceA_indicators = true, .enfaceA_interp = true}));
    }
}

// Three memories are kept apart: the boundary for layer mode, and one preset each for "oct" and
// "octa". Sharing one would make a return to a mode show a choice made in another.
TEST_F(EnfaceComponent, EachModeRemembersItsOwnSlab) {
    slabBox()->setCurrentText("11.RPEBM");
    // The key is the label without its number: "11.RPEBM" gives "RPEBM". It is the key, not the
    // label, that finds the curve.
    EXPECT_EQ(enface->_last_slab_key, "RPEBM");
    toMode("oct");
    EXPECT_EQ(comboTexts(slabBox()), strata_panel::enfaceSlabPresetNames());
    slabBox()->setCurrentText("Deep");
    EXPECT_EQ(enface->_get_slab_key(), "RPEBM");  // a slab name never changes the layer key
    EXPECT_EQ(enface->_get_enface_slab_preset(), "Deep");
    modeButton()->click();  // octa starts on Whole, whatever oct chose
    EXPECT_EQ(slabBox()->currentText(), "Whole");
    slabBox()->setCurrentText("Choroid");
    modeButton()->click();  // layer: the boundary left behind
    EXPECT_EQ(slabBox()->currentText(), "11.RPEBM");
    // Second time round the cycle: "oct" comes back with Deep and the next click brings "octa"
    // back with Choroid, so neither overwrote the other.
    modeButton()->click();
    EXPECT_EQ(slabBox()->currentText(), "Deep");
    modeButton()->click();
    EXPECT_EQ(slabBox()->currentText(), "Choroid");
}

// Sets the display scales by hand, so the conversion from pointer to frame and A-scan is tested
// without an image. Frames are reported counting from 1, slow cuts counting from 0.
TEST_F(EnfaceComponent, IndicatorPicksTheFrameAndInTheSlowViewTheCut) {
    std::vector<std::pair<double, std::optional<int>>> picks;
    QObject::connect(enface, &EnfaceView::cutPicked,
                     [&](double frame, std::optional<int> slow) { picks.emplace_back(frame, slow); });
    // With 2 pixels per frame and 4 per A-scan, y = 6 falls in row (6 + 0.5) / 2 = 3.25, so
    // zero-based frame 3, reported as 4.
    enface->_enface_display_side = 64;
    enface->_enface_frame_scale = 2.0;
    enface->_enface_ascan_scale = 4.0;
    enface->onIndicatorChanged(QPointF(12.0, 6.0));  // frames down the view: y is the frame
    SlowCut cut{true, 0};
    // Until a source is set, the view has no slow cut to move and the pick carries no second
    // value. The source is asked again through the callback, not copied once.
    enface->setSlowCutSource([&] { return cut; });
    enface->onIndicatorChanged(QPointF(12.0, 6.0));
    enface->onIndicatorChanged(QPointF(1e9, 6.0));  // clipped to the last A-scan
    ASSERT_EQ(picks.size(), 3u);
    // y = 6 is in frame 4's row, 5.5 to 7.5.
    EXPECT_EQ(picks[0], (std::pair<double, std::optional<int>>{4.0, std::nullopt}));
    // The cut is the inverse of how its line is drawn: 12 / 4 - 1 = 2, and index 2 is drawn at (2
    // + 1) x 4 = 12. Changing one side alone would make the line jump away from the pointer.
    EXPECT_EQ(picks[1], (std::pair<double, std::optional<int>>{4.0, 2}));
    EXPECT_EQ(picks[2], (std::pair<double, std::optional<int>>{4.0, int(kAscans) - 1}));
    EXPECT_TRUE(redraws.empty());  // the panel redraws for the frame it moves
}

// Visibility decides which boundaries can be chosen in layer mode. The labels keep their numbers
// when others are hidden, so a label means the same boundary whatever is shown.
TEST_F(PanelEnface, SlabListFollowsVisibilityInLayerModeOnly) {
    auto visible = [&](const char* key, bool on) { panel->boundaries().boundaryUi(key)->visible->setChecked(on); };
    // Hiding the selected boundary moves to the first one shown.
    visible("PVD", false);
    visible("ILM", false);
    panel->enface()._sync_enface_slab_combobox();
    EXPECT_EQ(slabBox()->currentText(), "2.NFLGCL");
    EXPECT_TRUE(comboTexts(slabBox()).contains("11.RPEBM"));  // numbered among all fourteen
    // Nothing shown: an empty list, and the key last chosen stays in use.
    // (Quietly: each box's own handler would re-select as it goes.)
    for (const auto& b : panel->boundaries().rows()) {
        // Holds for one pass of the loop, which is long enough to cover the `setChecked` below it.
        const QSignalBlocker quiet(b.visible);
        b.visible->setChecked(false);
    }
    // The blocked signals told nobody about the change, so the list has to be brought up to date
    // by hand.
    panel->enface()._sync_enface_slab_combobox();
    EXPECT_EQ(slabBox()->count(), 0);
    EXPECT_EQ(panel->enface()._get_slab_key(), "NFLGCL");
    // The projection modes keep their list.
    visible("ILM", true);
    // By now ILM is the one boundary shown, yet presets that need hidden ones, such as Whole with
    // CHOROID, stay in the list. Visibility is about drawing, not about which curves exist.
    toMode("oct");
    panel->enface()._sync_enface_slab_combobox();
    EXPECT_EQ(comboTexts(slabBox()), strata_panel::enfaceSlabPresetNames());
}

// In layer mode the chosen boundary is also the surface of the 3-D view, so the change requests
// `enfaceB_img` too. A projection slab leaves that view alone.
TEST_F(PanelEnface, SlabChangeRedrawsTheSurfaceInLayerModeOnly) {
    redraws.clear();
    slabBox()->setCurrentText("6.OPLONL");
    ASSERT_EQ(redraws.size(), 1u);
    EXPECT_EQ(redraws[0], (UpdateUIItems{.enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true}));
    toMode("oct");
    // The clicks that led to "oct" recorded requests of their own, which would spoil the count.
    redraws.clear();
    slabBox()->setCurrentText("Inner");
    ASSERT_EQ(redraws.size(), 1u);
    EXPECT_EQ(redraws[0], (UpdateUIItems{.enfaceA_img = true, .enfaceA_interp = true}));
}

// Rebuilds the expected picture with the same library steps: a 12 x 64 depth map scaled to grey
// levels, then spread by nearest neighbour to 64 x 64. The phantom's own curve serves as the
// reference, since the active set is an equal clone.
TEST_F(PanelEnface, LayerModeShowsTheSquaredDepthMap) {
    redrawEnface();
    const ArrayPtr ilm = phantom.curves->curve("ILM");
    const ArrayPtr expected = qorvex::enface::nearestSquareUpsample(qorvex::enface::layerImage(ilm, kFrames, nullptr));
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->shape(), (qorvex::Shape{kAscans, kAscans}));
    EXPECT_EQ(floats(shown()), floats(expected));
    EXPECT_EQ(panel->enface()._enface_display_side, kAscans);
    // The scales are display pixels per native step, 64 / 12 = 5.33 along the frames and 64 / 64 =
    // 1 along the A-scans. Picking and the indicator depend on them, so they must match the image
    // shown.
    EXPECT_DOUBLE_EQ(panel->enface()._enface_frame_scale, double(kAscans) / kFrames);
    EXPECT_DOUBLE_EQ(panel->enface()._enface_ascan_scale, 1.0);

    // Flattened: the offsets shift the surface (a constant shift changes nothing
    // after scaling, so use a ramp).
    host->state.flattened = true;
    host->state.active->flatten_offset = NdArray::fromVector<double>(
        {kFrames, kAscans}, [] {
            // Rises from 0 to 31.5 across the 64 A-scans and repeats for each frame, so it tilts
            // the surface instead of lifting it evenly.
            std::vector<double> v;
            for (std::int64_t i = 0; i < kFrames * kAscans; ++i) v.push_back(double(i % kAscans) * 0.5);
            return v;
        }());
    redrawEnface();
    EXPECT_EQ(floats(shown()), floats(qorvex::enface::nearestSquareUpsample(
                                   qorvex::enface::layerImage(ilm, kFrames, host->state.active->flatten_offset))));

    // A curve set without the boundary clears the view.
    host->state.active->curves.erase(host->state.active->curves.begin() + host->state.active->indexOf("ILM"));
    // A missing boundary must empty the view; keeping the previous map would show one boundary
    // under another's name.
    redrawEnface();
    EXPECT_FALSE(shown());
}

// Covers both volumes and both kinds of projection, each with slabs whose edges are single
// boundaries so that `expectedProjection` can rebuild them.
TEST_F(PanelEnface, ProjectionModesShowTheSlabProjection) {
    struct Case {
        const char* mode;
        const char* slab;
        const char* top;
        const char* bottom;
        const char* kind;
    };
    for (const Case& c : {Case{"oct", "Whole", "ILM", "CHOROID", "Mean"}, Case{"oct", "Outer", "OPLONL", "RPEBM", "Mean"},
                          Case{"octa", "Inner", "ILM", "OPLONL", "Maximum"}}) {
        // Whole is what "oct" starts on, so in the first case the mode click has already drawn the
        // image and setting the same text again changes nothing.
        toMode(c.mode);
        slabBox()->setCurrentText(c.slab);
        const ArrayPtr volume = QString(c.mode) == "oct" ? phantom.oct : phantom.octa;
        const ArrayPtr projection = expectedProjection(volume, c.top, c.bottom, c.kind);
        // Two images are kept: the projection at its native 12 x 64 size and the 64 x 64 copy on
        // display. Both are compared, so an error in the scaling can be told from one in the
        // projection.
        ASSERT_TRUE(panel->enface()._enface_proj_img) << c.slab;
        EXPECT_EQ(floats(panel->enface()._enface_proj_img), floats(projection)) << c.slab;
        EXPECT_EQ(floats(shown()), floats(qorvex::enface::nearestSquareUpsample(projection))) << c.slab;
        EXPECT_EQ(shown()->shape(), (qorvex::Shape{kAscans, kAscans}));
    }
    // Deep and Outer are the same slab.
    toMode("oct");
    slabBox()->setCurrentText("Deep");
    const auto deep = floats(shown());
    slabBox()->setCurrentText("Outer");
    EXPECT_EQ(floats(shown()), deep);
}

// The volume and the boundaries have to move together. Taking the rolled volume with unshifted
// curves, or the reverse, would average rows 5 away from the slab.
TEST_F(PanelEnface, ProjectionUsesTheFlattenedVolumeAndOffsets) {
    const ArrayPtr offsets = NdArray::full<double>({kFrames, kAscans}, 5.0);
    host->state.flattened = true;
    host->state.octFlat = qorvex::DataProcessing::roll_volume(phantom.oct, offsets);
    host->state.active->flatten_offset = offsets;
    // The flattened state is set before the mode change, so the redraws from the clicks already
    // use it and no extra one is needed.
    toMode("oct");
    EXPECT_EQ(floats(panel->enface()._enface_proj_img), floats(expectedProjection(host->state.octFlat, "ILM", "CHOROID", "Mean", offsets)));
    // Without flattening the offsets are not used, even though the set holds them.
    host->state.flattened = false;
    redrawEnface();
    EXPECT_EQ(floats(panel->enface()._enface_proj_img), floats(expectedProjection(phantom.oct, "ILM", "CHOROID", "Mean")));
}

// Removes one input at a time and expects an empty view, so a stale projection is never left
// standing for data that has gone. The stages build on each other, and each restores what the next
// one needs.
TEST_F(PanelEnface, ProjectionClearsWithoutVolumeBoundaryOrCurveSet) {
    toMode("octa");
    ASSERT_TRUE(shown());
    host->state.octa = nullptr;
    redrawEnface();
    EXPECT_FALSE(shown());
    EXPECT_FALSE(panel->enface()._enface_proj_img);

    toMode("oct");
    ASSERT_TRUE(shown());
    host->state.active->curves.erase(host->state.active->curves.begin() + host->state.active->indexOf("CHOROID"));
    redrawEnface();  // Whole needs CHOROID
    EXPECT_FALSE(shown());
    EXPECT_FALSE(panel->enface()._enface_proj_img);

    // Offsets that do not fit the curves make the projection fail: cleared.
    host->state.active = phantom.curves->clone();
    host->state.flattened = true;
    host->state.octFlat = phantom.oct;
    host->state.active->flatten_offset = NdArray::full<double>({3, 3}, 1.0);
    // The failure has to be absorbed by the redraw: an exception escaping from here would end the
    // test.
    redrawEnface();
    EXPECT_FALSE(shown());

    host->state.active = nullptr;
    redrawEnface();
    EXPECT_FALSE(shown());
    // Marks the plot as not set up, which makes a later browse redraw take the full path.
    EXPECT_FALSE(panel->enface()._enface_indicator_ready);

    // Back to layer mode (through "octa") the last projection stays.
    host->state.active = phantom.curves->clone();
    host->state.flattened = false;
    // Needed because `toMode("layer")` passes through "octa": without its volume that redraw would
    // clear the projection before the layer mode is reached.
    host->state.octa = phantom.octa;
    redrawEnface();
    ASSERT_TRUE(panel->enface()._enface_proj_img);
    toMode("layer");
    EXPECT_TRUE(panel->enface()._enface_proj_img);
}

// The boxes hold fractions of the grey range, so 0.25 becomes 0.25 x 255 = 63.75. Low must stay at
// least 0.01 under high; the box just edited gives way and the other keeps its value.
TEST_F(PanelEnface, LevelSpinsKeepTheirGapAndReachImageAndBar) {
    redrawEnface();
    lowSpin()->setValue(0.25);
    highSpin()->setValue(0.75);
    EXPECT_EQ(panel->enface()._enface_display_levels(), (std::vector<double>{63.75, 191.25}));
    EXPECT_EQ(panel->enface().widgets().image->levels(), (qorvex::plot::Levels{63.75, 191.25}));
    struct Case {
        double low, high;  // set first, in order
        bool lowBox;       // then this box ...
        double value;      // ... gets this value
        double wantLow, wantHigh;
    };
    for (const Case& c : {Case{0.0, 0.50, true, 0.60, 0.49, 0.50}, Case{0.30, 1.0, false, 0.20, 0.30, 0.31},
                          Case{0.0, 0.50, true, 0.50, 0.49, 0.50}, Case{0.30, 1.0, false, 0.30, 0.30, 0.31},
                          Case{0.0, 0.50, true, 0.40, 0.40, 0.50}}) {
        // Low is set before high because each case's low lies under the high left by the case
        // before, so neither setup step triggers a correction. After the first case leaves 0.49
        // and 0.50, for example, 0.30 and then 1.0 go in unchanged.
        lowSpin()->setValue(c.low);
        highSpin()->setValue(c.high);
        (c.lowBox ? lowSpin() : highSpin())->setValue(c.value);
        EXPECT_NEAR(lowSpin()->value(), c.wantLow, 1e-9) << c.value;
        EXPECT_NEAR(highSpin()->value(), c.wantHigh, 1e-9) << c.value;
        EXPECT_EQ(panel->enface().widgets().image->levels(), (qorvex::plot::Levels{lowSpin()->value() * 255.0, highSpin()->value() * 255.0}));
        // For low = 0.49 the image gets 124.95 and the bar 125, so the two are not expected to be
        // identical.
        EXPECT_EQ(panel->enface().widgets().colorBar->levels().low, std::nearbyint(lowSpin()->value() * 255.0));  // the bar rounds to whole values
    }
    // A correction redraws twice (the inner run, then the outer one), with the
    // 3-D view in layer mode only.
    redraws.clear();
    // From 0.40 and 0.50, raising high to 0.9 gives one request. Low at 0.95 is then pushed back
    // to 0.89, and that inner change and the original one each give a request, making three.
    highSpin()->setValue(0.9);
    lowSpin()->setValue(0.95);
    ASSERT_EQ(redraws.size(), 3u);
    EXPECT_EQ(redraws[1], (UpdateUIItems{.enfaceA_img = true, .enfaceB_img = true}));
    toMode("oct");
    redraws.clear();
    lowSpin()->setValue(0.1);
    ASSERT_EQ(redraws.size(), 1u);
    EXPECT_EQ(redraws[0], (UpdateUIItems{.enfaceA_img = true}));
}

// Transposing turns the picture and the indicator together: the direction goes from 1 to 0 and
// back. The 3-D view is asked to redraw as well.
TEST_F(PanelEnface, TransposeSwapsTheViewAndTogglesBack) {
    redrawEnface();
    const ArrayPtr ilm = phantom.curves->curve("ILM");
    // Kept at its native size, so it can be transposed before it is squared up, in the order the
    // expected image below uses.
    const ArrayPtr layer = qorvex::enface::layerImage(ilm, kFrames, nullptr);
    redraws.clear();
    panel->form().pushButton_transp->click();
    EXPECT_TRUE(panel->enface().isTranspose);
    EXPECT_EQ(panel->enface().indicatorDirection, 0);
    EXPECT_EQ(panel->form().pushButton_transp->toolTip(), "Transpose ON");
    ASSERT_EQ(redraws.size(), 1u);
    EXPECT_EQ(redraws[0], (UpdateUIItems{.enfaceA_img = true, .enfaceA_indicators = true, .enfaceA_interp = true,
                                         .enfaceB_img = true}));
    EXPECT_EQ(floats(shown()), floats(qorvex::enface::nearestSquareUpsample(layer->transpose({1, 0}))));
    // The scale keeps describing frames against A-scans whichever way the view is turned. Code
    // that reads a position has to swap the axes and must not swap the scales too.
    EXPECT_DOUBLE_EQ(panel->enface()._enface_frame_scale, double(kAscans) / kFrames);  // still from frames x A-scans
    EXPECT_TRUE(panel->enface().widgets().plot->transposed());
    EXPECT_EQ(panel->enface().widgets().plot->direction(), 0);
    panel->form().pushButton_transp->click();
    EXPECT_FALSE(panel->enface().isTranspose);
    EXPECT_EQ(panel->enface().indicatorDirection, 1);
    EXPECT_EQ(panel->form().pushButton_transp->toolTip(), "Transpose OFF");
    EXPECT_EQ(floats(shown()), floats(qorvex::enface::nearestSquareUpsample(layer)));
}

TEST_F(PanelEnface, OverlayShowsTheMarksOfTheSlabBoundaryInLayerModeOnly) {
    std::vector<std::uint8_t> marks(kFrames * kAscans, 0);
    // Marks A-scans 10 to 19 of zero-based frame 2, a patch away from the edges, so a shift by one
    // in either direction shows up.
    for (std::int64_t a = 10; a < 20; ++a) marks[2 * kAscans + a] = 1;
    panel->aiRun().interp_key_curve_ranges = std::map<QString, ArrayPtr>{
        {"ILM", NdArray::fromVector<std::uint8_t>({kFrames, kAscans}, marks)}};
    redrawEnface();
    const ArrayPtr overlay = panel->enface().widgets().marksImage->image();
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->shape(), (qorvex::Shape{kAscans, kAscans, 4}));
    // Gives the source frame of each display row, so the expected rows come from the same mapping
    // that squares up the image, keeping marks and pixels aligned.
    const auto rows = qorvex::enface::squareIndices(kFrames, kAscans);
    int magentaRows = 0;
    for (std::int64_t r = 0; r < kAscans; ++r) {
        const bool marked = rows[std::size_t(r)] == 2;
        magentaRows += marked;
        for (std::int64_t c = 0; c < kAscans; ++c) {
            const bool on = marked && c >= 10 && c < 20;
            // The channels are red, green, blue and opacity. Marked pixels are opaque magenta; the
            // rest must have zero opacity, or the overlay would hide the image under it.
            const std::array<std::int64_t, 3> px{r, c, 0}, g{r, c, 1}, b{r, c, 2}, al{r, c, 3};
            ASSERT_EQ(overlay->valueAt(px), on ? 255 : 0) << r << "," << c;
            ASSERT_EQ(overlay->valueAt(g), 0);
            ASSERT_EQ(overlay->valueAt(b), on ? 255 : 0);
            ASSERT_EQ(overlay->valueAt(al), on ? 255 : 0);
        }
    }
    // Guards against the loop passing with nothing marked. One frame covers 64 / 12 = 5.33 rows,
    // so at least 5 must be found.
    EXPECT_GE(magentaRows, 5);
    // Another boundary without marks, the projection modes, and no marks at all clear it.
    slabBox()->setCurrentText("11.RPEBM");
    EXPECT_FALSE(panel->enface().widgets().marksImage->image());
    slabBox()->setCurrentText("1.ILM");
    EXPECT_TRUE(panel->enface().widgets().marksImage->image());
    toMode("oct");
    EXPECT_FALSE(panel->enface().widgets().marksImage->image());
    toMode("layer");
    // With the marks gone, being in layer mode on the right boundary is no longer enough to show
    // an overlay.
    panel->aiRun().interp_key_curve_ranges.reset();
    redrawEnface();
    EXPECT_FALSE(panel->enface().widgets().marksImage->image());
}

TEST_F(PanelEnface, IndicatorFollowsTheFrameAndTheSlowScanLine) {
    redrawEnface();
    const double scale = double(kAscans) / kFrames;
    EXPECT_TRUE(panel->enface()._enface_indicator_ready);
    // On the centre of the frame's row, within half a display pixel.
    const auto onRowCentre = [&](int frame) {
        const QPointF p = panel->enface().widgets().plot->indicatorPos();
        EXPECT_EQ(p.x(), p.y());
        // The frame number counts from 1, so frame 3 has its centre at 2.5 x 5.33 - 0.5 = 12.83.
        // The half pixel of tolerance allows for rounding to a whole pixel; the final - 0.5 is
        // there because pixel p is centred on p.
        EXPECT_NEAR(p.y(), (frame - 0.5) * scale - 0.5, 0.5) << "frame " << frame;
    };
    onRowCentre(3);
    EXPECT_EQ(panel->enface().widgets().plot->plotSize(), QSizeF(kAscans, kAscans));
    EXPECT_EQ(panel->enface().widgets().plot->direction(), 1);
    // The first and last frames are where rounding could push the indicator off the image.
    for (int frame : {1, int(kFrames)}) {
        host->frame->setValue(frame);
        // The second argument makes this a browse redraw, the short path used while stepping
        // through frames.
        panel->_refreshGUI(UpdateUIItems{.enfaceA_indicators = true}, true);
        onRowCentre(frame);
    }
    EXPECT_TRUE(panel->enface().widgets().plot->containsItem(panel->enface().widgets().image));

    // Slow B-frame: the cut is drawn at (index + 1) x A-scan scale.
    panel->bframes().bframe_b_type = QStringLiteral("Slow");
    // Index 9 with 1 pixel per A-scan puts the line at x = 10, running the full height from 0 to
    // 64. The mode is set on the field directly, so the redraw after it is what draws the line.
    panel->bframes()._bframe_b_slow_idx = 9;
    redrawEnface();
    EXPECT_TRUE(panel->enface().widgets().plot->containsItem(panel->enface().widgets().slowScanLine));
    EXPECT_EQ(panel->enface().widgets().slowScanLine->xData(), (QVector<double>{10.0, 10.0}));
    EXPECT_EQ(panel->enface().widgets().slowScanLine->yData(), (QVector<double>{0.0, double(kAscans)}));

    // No curve set: the plot is emptied and the next browse redraw takes the full path.
    host->state.active = nullptr;
    redrawEnface();
    EXPECT_FALSE(panel->enface()._enface_indicator_ready);
    EXPECT_FALSE(panel->enface().widgets().plot->containsItem(panel->enface().widgets().image));
    host->state.active = phantom.curves->clone();
    // Although this is a browse redraw, the plot is set up afresh and the image put back, because
    // the ready flag was dropped. Without that, moving the indicator would act on an empty plot.
    panel->_refreshGUI(UpdateUIItems{.enfaceA_indicators = true}, true);
    EXPECT_TRUE(panel->enface()._enface_indicator_ready);
    EXPECT_TRUE(panel->enface().widgets().plot->containsItem(panel->enface().widgets().image));
}

// Browsing has to be cheap, so once the plot is set up it moves the indicator and leaves the rest
// alone.
TEST_F(PanelEnface, BrowseRedrawsOnlyMoveTheIndicator) {
    redrawEnface();
    ASSERT_TRUE(panel->enface()._enface_indicator_ready);
    // State the fast path must not hand over: orientation and direction.
    panel->enface().isTranspose = true;
    panel->enface().indicatorDirection = 0;
    host->frame->setValue(7);
    panel->_refreshGUI(UpdateUIItems{.enfaceA_indicators = true}, true);
    const double scale = double(kAscans) / kFrames;
    EXPECT_NEAR(panel->enface().widgets().plot->indicatorPos().y(), 6.5 * scale - 0.5, 0.5);
    EXPECT_FALSE(panel->enface().widgets().plot->transposed());
    EXPECT_EQ(panel->enface().widgets().plot->direction(), 1);
    // The same request without the browse flag takes the full path, which hands over both values.
    panel->_refreshGUI(UpdateUIItems{.enfaceA_indicators = true}, false);
    EXPECT_TRUE(panel->enface().widgets().plot->transposed());
    EXPECT_EQ(panel->enface().widgets().plot->direction(), 0);
}

// A pointer can be read before anything has been drawn, so the scales must be obtainable without a
// redraw. The curve is used first, then the volume.
TEST_F(PanelEnface, PickScalesComeFromTheSlabCurveOrTheVolume) {
    // A wrong value on purpose, to show that the call replaces it.
    panel->enface()._enface_display_side = 1;
    panel->enface()._sync_enface_pick_scales();
    EXPECT_EQ(panel->enface()._enface_display_side, kAscans);
    EXPECT_DOUBLE_EQ(panel->enface()._enface_frame_scale, double(kAscans) / kFrames);
    // Without a curve set: frames x A-scans of the OCT volume.
    host->state.active = nullptr;
    // The axes are frames, rows and A-scans, so the side is max(200, 50) = 200 and an A-scan
    // covers 200 / 50 = 4 pixels. The 8 rows play no part.
    host->state.oct = NdArray::zeros(qorvex::DType::UInt8, {200, 8, 50});
    panel->enface()._sync_enface_pick_scales();
    EXPECT_EQ(panel->enface()._enface_display_side, 200);
    EXPECT_DOUBLE_EQ(panel->enface()._enface_frame_scale, 1.0);
    EXPECT_DOUBLE_EQ(panel->enface()._enface_ascan_scale, 4.0);
    // Neither: left as it was.
    host->state.oct = nullptr;
    panel->enface()._sync_enface_pick_scales();
    EXPECT_EQ(panel->enface()._enface_display_side, 200);
}

// The side is the longer extent and each scale is the side divided by its own extent, so 128
// frames on 512 pixels give 4. The scale is not rounded: 768 / 79 stays about 9.72. An extent of
// zero or less falls back to side 1 and scales of 1, which avoids a division by zero.
TEST(EnfaceGeometry, SquareState) {
    struct Case {
        std::int64_t frames, ascans;
        int side;
        double fs, as;
    };
    for (const Case& c : {Case{128, 512, 512, 4.0, 1.0}, Case{512, 128, 512, 1.0, 4.0}, Case{0, 512, 1, 1.0, 1.0},
                          Case{79, 768, 768, 768.0 / 79, 1.0}, Case{5, -1, 1, 1.0, 1.0}}) {
        const auto s = strata_enface::squareStateOf(c.frames, c.ascans);
        EXPECT_EQ(s.side, c.side);
        EXPECT_DOUBLE_EQ(s.frameScale, c.fs);
        EXPECT_DOUBLE_EQ(s.ascanScale, c.as);
    }
}

// A bad pair can be mended from either side: low becomes high - 0.01, or high becomes low + 0.01.
// For 0.60 and 0.50 that is 0.49 or 0.61. A valid pair gives no value, so the caller can leave the
// box alone. 0.1 + 0.2 is slightly above 0.3 in binary but still counts as 0.30.
TEST(EnfaceGeometry, LevelPairRuleInHundredths) {
    struct Case {
        double low, high;
        std::optional<double> low2, high2;
    };
    for (const Case& c : {Case{0.60, 0.50, 0.49, 0.61}, Case{0.30, 0.20, 0.19, 0.31}, Case{0.5, 0.5, 0.49, 0.51},
                          Case{0.1 + 0.2, 0.3, 0.29, 0.31}, Case{0.2, 0.8, std::nullopt, std::nullopt}}) {
        const auto l = strata_enface::correctedLowLevel(c.low, c.high);
        const auto h = strata_enface::correctedHighLevel(c.low, c.high);
        EXPECT_EQ(l.has_value(), c.low2.has_value()) << c.low << " " << c.high;
        EXPECT_EQ(h.has_value(), c.high2.has_value()) << c.low << " " << c.high;
        // The fallback of -1 lets two empty results compare equal; whether they are empty is
        // checked above.
        EXPECT_NEAR(l.value_or(-1), c.low2.value_or(-1), 1e-12);
        EXPECT_NEAR(h.value_or(-1), c.high2.value_or(-1), 1e-12);
    }
}

TEST(EnfaceGeometry, SlowScanLine) {
    struct Case {
        int idx;
        double scale;
        std::optional<QSizeF> plot;
        int side;
        bool transposed;
        QVector<double> xs, ys;
    };
    // The cut lies at (index + 1) x scale, so 3 at scale 4 gives 16, and 900 gives 901, clipped to
    // 512. The side stands in when there is no plot size. Transposed, the line runs across the 300
    // pixel width at a fixed y instead of down the view.
    const std::vector<Case> cases{
        {0, 1.0, QSizeF(512, 512), 512, false, {1, 1}, {0, 512}},
        {511, 1.0, QSizeF(512, 512), 512, false, {512, 512}, {0, 512}},
        {900, 1.0, QSizeF(512, 512), 512, false, {512, 512}, {0, 512}},
        {3, 4.0, std::nullopt, 512, false, {16, 16}, {0, 512}},
        {3, 0.0, QSizeF(1, 1), 0, false, {1, 1}, {0, 1}},
        {3, 4.0, QSizeF(300, 400), 512, true, {0, 300}, {16, 16}},
    };
    for (const Case& c : cases) {
        const auto line = strata_enface::slowScanLine(c.idx, c.scale, c.plot, c.side, c.transposed);
        EXPECT_EQ(line.xs, c.xs) << c.idx;
        EXPECT_EQ(line.ys, c.ys) << c.idx;
    }
}

// Results count from 0. With 4 pixels per frame, y = 37.6 rounds to pixel 38, and (38 + 0.5) / 4 =
// 9.6 is frame 9. A scale of 0 acts as 1, and positions past the edge stop at the last pixel: 40
// on 32 pixels reads as 31.
TEST(EnfaceGeometry, PointerInNativeNumbersOfThePixelUnderIt) {
    struct Case {
        std::optional<QPointF> pos;
        double as, fs;
        int side;
        bool transposed;
        std::optional<QPoint> want;
    };
    // One coordinate that is not a number is enough to give no position at all.
    const double nan = std::nan("");
    // The pixel under the pointer: the position rounded, halves to even.
    for (const Case& c : {Case{QPointF(100.4, 37.6), 1.0, 4.0, 512, false, QPoint(100, 9)},
                          Case{QPointF(2.5, 10.0), 1.0, 1.0, 16, false, QPoint(2, 10)},
                          Case{QPointF(3.5, 10.0), 0.0, 1.0, 16, false, QPoint(4, 10)},
                          // Frame 2 of 10 on 32 pixels: pixels 6 to 9, 5.5 to 9.5; its far half is frame 2.
                          Case{QPointF(5.0, 9.2), 1.0, 3.2, 32, false, QPoint(5, 2)},
                          Case{QPointF(5.0, 5.6), 1.0, 3.2, 32, false, QPoint(5, 2)},
                          Case{QPointF(5.0, 5.4), 1.0, 3.2, 32, false, QPoint(5, 1)},
                          Case{QPointF(40.0, 31.9), 1.0, 3.2, 32, false, QPoint(31, 9)},
                          // Transposed, x runs along the frames and y along the A-scans.
                          Case{QPointF(37.6, 100.4), 1.0, 4.0, 512, true, QPoint(9, 100)},
                          Case{QPointF(10.0, 3.5), 0.0, 1.0, 16, true, QPoint(10, 4)},
                          Case{std::nullopt, 1.0, 1.0, 16, false, std::nullopt},
                          Case{QPointF(nan, 1.0), 1.0, 1.0, 16, true, std::nullopt}})
        EXPECT_EQ(strata_enface::nativePosition(c.pos, c.as, c.fs, c.side, c.transposed), c.want);
}

TEST(EnfaceGeometry, EveryFrameFillsAFullRowWithItsCentreOnIt) {
    // Covers three ratios: 10 frames give 6.4 rows each, 32 give exactly 2, and 79 exceed the 64
    // pixels, so the side grows to 79 and each has one row.
    for (const std::int64_t frames : {10, 32, 79}) {
        constexpr int kSide = 64;
        const std::int64_t side = std::max<std::int64_t>(frames, kSide);
        const double scale = double(side) / double(frames);
        const auto shown = qorvex::enface::squareIndices(frames, side);
        for (int f = 0; f < frames; ++f) {
            SCOPED_TRACE(testing::Message() << frames << " frames, frame " << f);
            // Counts the display rows taken from this frame. With 6.4 rows per frame the count
            // must be 6 or 7, so no frame is squeezed or dropped at the edges.
            const auto run = std::count(shown.begin(), shown.end(), f);
            EXPECT_GE(run, std::int64_t(std::floor(scale))) << "the first and the last row too";
            EXPECT_LE(run, std::int64_t(std::ceil(scale)));
            const double centre = strata_enface::indexCentre(f, scale, int(side));
            EXPECT_NEAR(centre, (f + 0.5) * scale - 0.5, 0.5);  // pixel p covers p - 0.5 to p + 0.5
            // The round trip: placing the indicator on a frame and reading it back must give the
            // same frame, or browsing and picking would drift apart.
            EXPECT_EQ(strata_enface::shownIndex(centre, scale, int(side)), f);
            // The whole run of pixels, both halves, reads as this frame.
            const auto first = std::find(shown.begin(), shown.end(), f) - shown.begin();
            // Just inside the outer edges of the run. Its first pixel begins at first - 0.5 and
            // its last ends at first + run - 0.5, so both probes lie 0.01 within.
            EXPECT_EQ(strata_enface::shownIndex(double(first) - 0.49, scale, int(side)), f);
            EXPECT_EQ(strata_enface::shownIndex(double(first + run) - 0.51, scale, int(side)), f);
        }
        // Positions off the image are clipped to the nearest frame, while a value that is not a
        // number has no nearest frame and gives nothing.
        EXPECT_EQ(strata_enface::shownIndex(-3.0, scale, int(side)), 0);
        EXPECT_EQ(strata_enface::shownIndex(1e9, scale, int(side)), frames - 1);
        EXPECT_EQ(strata_enface::shownIndex(std::nan(""), scale, int(side)), std::nullopt);
    }
}

// Without a volume size the curve's own first extent, 7, is the frame count. With one, the axis
// order picks the entry: 20 by default and 40 when "2,1,0" reverses the axes. An order that cannot
// be read falls back to the curve and not to the first entry.
TEST(EnfaceGeometry, FrameConstantFromVolumeSizeAndAxisOrder) {
    qorvex::CurveSet set;
    const ArrayPtr curve = NdArray::zeros(qorvex::DType::Float64, {7, 9});
    EXPECT_EQ(strata_enface::frameConstant(set, *curve), 7.0);
    set.volume_size = qorvex::VolumeSize{20, 30, 40};
    EXPECT_EQ(strata_enface::frameConstant(set, *curve), 20.0);
    set.permute = "2,1,0";
    EXPECT_EQ(strata_enface::frameConstant(set, *curve), 40.0);
    set.permute = "nonsense";
    EXPECT_EQ(strata_enface::frameConstant(set, *curve), 7.0);
}

}  // namespace

// The tests build widgets, which need a `QApplication` to exist first, so this program has its own
// main. The application lives until the tests have finished.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
