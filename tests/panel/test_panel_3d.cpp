// The panel's 3-D view on a real display, with a phantom in a stand-in main
// window: the single surface and the all-boundaries surfaces of the redraw,
// the default camera, the lighting presets, clicks on the view picking the
// frame and the slow-scan A-scan, and screenshots of the surfaces.

#include "phantom_host.h"
#include "panel_3d_probe.h"
#include "screen_pixels.h"

#include "StrataPanel/LightingPresets.h"
#include "StrataPanel/StrataPanelModule.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/plot/color_button.h"
#include "qorvex/vtk/vtk_view.h"

#include <vtkCamera.h>
#include <vtkFloatArray.h>
#include <vtkLightCollection.h>
#include <vtkLookupTable.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkUnsignedCharArray.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using qorvex::ArrayPtr;
using qorvex::NdArray;

// The 24 x 96 samples span 96 by 96 display units, because the frames are drawn 96 / 24 = 4 units
// apart. Unequal counts also make a swapped frame and A-scan index show up in the point checks.
constexpr std::int64_t kFrames = 24, kRows = 128, kAscans = 96;  // surfaces of 96 x 96 points

// The host and the panel are built afresh for a test, and the tests steer the panel by changing
// host->state and then redrawing. The panel is declared after the host, so it is destroyed first.
class Panel3D : public ::testing::Test {
protected:
    // The display check comes before the panel is built. A fatal failure here makes GoogleTest
    // skip the test body, so no test runs on a null panel.
    void SetUp() override {
        ASSERT_TRUE(strata_panel::vtkAvailable()) << "needs an OpenGL 3.2 display";
        phantom = makePhantom(kFrames, kRows, kAscans);
        host = hostShowing(phantom, phantom.curves, 5);
        panel = std::make_unique<StrataPanel>(host);
        // Keeps only the requests made through _refreshGUI. A test that counts them clears the
        // list first, because earlier redraws are in it too.
        panel->setRedrawObserver([this](const QString& kind, const UpdateUIItems& items, bool) {
            if (kind == QLatin1String("_refreshGUI")) redraws.push_back(items);
        });
    }

    // Needed before mouse events, screenshots and projections, since these depend on the real size
    // of the view. Processing the events lets pending layout and painting finish before a position
    // is computed.
    void showPanel() {
        panel->resize(1400, 900);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        QApplication::processEvents();
    }

    Panel3DProbe::Vtk3D& vtk() { return Panel3DProbe::vtk(*panel); }
    qorvex::vtk::VtkView* view() { return qobject_cast<qorvex::vtk::VtkView*>(panel->surfaces().view()); }
    // This one flag is enough to bring the surfaces up to date, and the tests read the meshes
    // straight after the call without running the event loop.
    void redraw3D() { panel->_refreshGUI(UpdateUIItems{.enfaceB_img = true}); }

    // Null when the mapper has no input, which is the state without a curve set. A missing
    // boundary gives an empty mesh instead, so the tests assert the pointer before counting
    // points.
    vtkPolyData* singleMesh() { return vtkPolyData::SafeDownCast(vtk().curve_vtk_mapper->GetInput()); }
    // An entry of multi holds the boundary's key, then a pair of actor and mapper. Its index is
    // that of the boundary's row in the panel, which the all-curves test checks key by key.
    vtkPolyData* meshOf(std::size_t boundary) {
        return vtkPolyData::SafeDownCast(vtk().multi[boundary].second.second->GetInput());
    }
    bool shown(std::size_t boundary) { return vtk().multi[boundary].second.first->GetVisibility() != 0; }
    int shownBoundaries() {
        int n = 0;
        for (std::size_t i = 0; i < vtk().multi.size(); ++i) n += shown(i) ? 1 : 0;
        return n;
    }
    // Works through the rows' check boxes, as a user would, so rows that are not listed are
    // unticked as well.
    void showOnly(const std::vector<std::size_t>& boundaries) {
        for (std::size_t i = 0; i < panel->boundaries().rows().size(); ++i)
            panel->boundaries().rows()[i].visible->setChecked(std::find(boundaries.begin(), boundaries.end(), i) !=
                                                           boundaries.end());
    }
    // Reads the phantom's own set, not the one the host shows. Tests that install a changed clone
    // therefore still compare against the unshifted depths.
    double curveAt(const QString& key, std::int64_t f, std::int64_t a) {
        return phantom.curves->curve(key)->at<double>({f, a});
    }

    // The widget position where `world` appears in the view.
    QPoint widgetPositionOf(const std::array<double, 3>& world) {
        // The result holds only for the present camera, so it must be asked for after the last
        // redraw or camera move.
        vtkRenderer* renderer = vtk().vtkRender;
        renderer->SetWorldPoint(world[0], world[1], world[2], 1.0);
        renderer->WorldToDisplay();
        double display[3];
        renderer->GetDisplayPoint(display);
        const double ratio = view()->devicePixelRatioF();
        // VTK counts device pixels from the bottom left, Qt counts logical pixels from the top
        // left. With a ratio of 2 and a view 400 high, display (300, 199) becomes x = 300 / 2 =
        // 150 and y = (800 - 1 - 199) / 2 = 300.
        const double deviceHeight = std::lround(view()->height() * ratio);
        return {static_cast<int>(std::lround(display[0] / ratio)),
                static_cast<int>(std::lround((deviceHeight - 1 - display[1]) / ratio))};
    }
    // A press `from` away from the release point, then the release there.
    void click(const QPoint& at, const QPoint& from = {0, 0}) {
        // The offset tells a click from a drag. The tests expect (3, 4), a distance of 5, to pick
        // still, and (4, 4), about 5.7, not to.
        QTest::mousePress(view(), Qt::LeftButton, {}, at - from);
        QTest::mouseRelease(view(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
    // The point of the single surface over frame `frame` and A-scan `ascan`
    // of a scan with as many frames as A-scans.
    std::array<double, 3> surfacePoint(std::int64_t frame, std::int64_t ascan, std::int64_t side) {
        // Points are stored frame by frame, so with a side of 48, frame 30 and A-scan 12 give
        // point 30 * 48 + 12 = 1452. The side serves as the row length, hence the square scan.
        std::array<double, 3> p{};
        singleMesh()->GetPoint(static_cast<vtkIdType>(frame * side + ascan), p.data());
        return p;
    }
    // A square scan in the stand-in window (its square state has both scales
    // 1, whichever boundary or volume gives it).
    void loadSquareScan(std::int64_t side) {
        // Replaces the fixture's phantom together with the host's volume and curves, so that they
        // stay in step. Nothing is redrawn here; the caller redraws before it reads the mesh.
        strataview::phantom::PhantomOptions o;
        o.frames = side;
        o.rows = kRows;
        o.ascans = side;
        phantom = strataview::phantom::make_phantom(o);
        host->state.oct = phantom.oct;
        host->state.active = phantom.curves;
        // The spin box counts frames from 1 while the arrays count from 0. The range is set before
        // the value because a spin box clamps its value to the range.
        host->frame->setRange(1, static_cast<int>(side));
        host->frame->setValue(5);
    }

    strataview::phantom::Phantom phantom;
    std::shared_ptr<FakeHost> host;
    std::unique_ptr<StrataPanel> panel;
    std::vector<UpdateUIItems> redraws;
};

TEST_F(Panel3D, SingleSurfaceOfTheSlabBoundary) {
    redraw3D();
    EXPECT_TRUE(vtk().curve_vtk_actor->GetVisibility());
    EXPECT_EQ(shownBoundaries(), 0);
    ASSERT_TRUE(singleMesh());
    ASSERT_EQ(singleMesh()->GetNumberOfPoints(), kFrames * kAscans);
    const QString key = panel->enface()._get_slab_key();
    // Frame 0, A-scan 0; one point per sample, the frames 4 display units apart.
    double p[3];
    singleMesh()->GetPoint(0, p);
    // Depth grows downwards in the scan, so the height is the frame count minus the depth: a depth
    // of 20 would lie at 24 - 20 = 4. The comparison is in float because the mesh does not keep
    // the full double.
    EXPECT_FLOAT_EQ(static_cast<float>(p[2]), static_cast<float>(kFrames - curveAt(key, 0, 0)));
    singleMesh()->GetPoint(2 * kAscans + 50, p);
    // A frame sits in the middle of its four display units. Frame 2 covers 8 to 11, so its centre
    // is 2.5 * 4 - 0.5 = 9.5, while A-scans stay one unit apart.
    EXPECT_DOUBLE_EQ(p[0], 2.5 * 4.0 - 0.5);
    EXPECT_DOUBLE_EQ(p[1], 50.0);
    EXPECT_FLOAT_EQ(static_cast<float>(p[2]), static_cast<float>(kFrames - curveAt(key, 2, 50)));

    double range[2];
    vtk().curve_vtk_mapper->GetScalarRange(range);
    EXPECT_EQ(range[0], 0.0);
    EXPECT_EQ(range[1], 1.0);
    EXPECT_TRUE(vtk().curve_vtk_mapper->GetScalarVisibility());
    auto* table = vtkLookupTable::SafeDownCast(vtk().curve_vtk_mapper->GetLookupTable());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->GetNumberOfTableValues(), 256);
    for (int i : {0, 128, 255}) EXPECT_EQ(table->GetTable()->GetTypedComponent(i, 3), 255);  // turbo has 3 components

    // The two limits go to the mapper as they are, as bounds on the 0 to 1 colour scale. They must
    // show up after the next redraw.
    panel->form().doubleSpinBox_enfaceA_cmbar_low->setValue(0.25);
    panel->form().doubleSpinBox_enfaceA_cmbar_high->setValue(0.75);
    redraw3D();
    vtk().curve_vtk_mapper->GetScalarRange(range);
    EXPECT_DOUBLE_EQ(range[0], 0.25);
    EXPECT_DOUBLE_EQ(range[1], 0.75);
}

TEST_F(Panel3D, FlattenedViewShiftsRealBoundaries) {
    const auto set = phantom.curves->clone();
    // The offset goes into a clone, so curveAt still gives the plain depth and the shift of 3 can
    // be added by hand in the expectation.
    set->flatten_offset = NdArray::full<double>({kFrames, kAscans}, 3.0);
    host->state.active = set;
    host->state.flattened = true;
    redraw3D();
    double p[3];
    singleMesh()->GetPoint(0, p);
    EXPECT_FLOAT_EQ(static_cast<float>(p[2]), static_cast<float>(kFrames - (curveAt("ILM", 0, 0) + 3.0)));
    // The set keeps its offset here. Only the host's flattened state changes, which shows that the
    // offset is applied in the flattened view alone.
    host->state.flattened = false;
    redraw3D();
    singleMesh()->GetPoint(0, p);
    EXPECT_FLOAT_EQ(static_cast<float>(p[2]), static_cast<float>(kFrames - curveAt("ILM", 0, 0)));
}

TEST_F(Panel3D, HeightsFromTheVolumeSizeAtTheFirstViewAxis) {
    const auto set = phantom.curves->clone();
    // The first entry of the permutation selects which volume size is used for the heights. Entry
    // 2 selects 50, so a depth of 20 would lie at 30; the three sizes differ so that a wrong axis
    // is noticed.
    set->permute = "2,0,1";
    set->volume_size = qorvex::VolumeSize{7, 11, 50};  // the view's frames: volume axis 2
    host->state.active = set;
    redraw3D();
    double p[3];
    singleMesh()->GetPoint(0, p);
    EXPECT_FLOAT_EQ(static_cast<float>(p[2]), static_cast<float>(50.0 - curveAt("ILM", 0, 0)));
    // The host holds this same object, so the change is seen at the next redraw without assigning
    // the set again.
    set->volume_size.reset();  // without a size: the curves' own frame count
    redraw3D();
    singleMesh()->GetPoint(0, p);
    EXPECT_FLOAT_EQ(static_cast<float>(p[2]), static_cast<float>(kFrames - curveAt("ILM", 0, 0)));
}

TEST_F(Panel3D, TransposedSurfaceSwapsItsAxes) {
    panel->enface().isTranspose = true;
    redraw3D();
    double p[3];
    // The rows are now A-scans of 24 frames, so the point is 50 * 24 + 2 = 1202. It is the same
    // sample that sits at 2 * 96 + 50 = 242 without the transposition.
    singleMesh()->GetPoint(50 * kFrames + 2, p);  // row = A-scan 50, column = frame 2
    EXPECT_FLOAT_EQ(static_cast<float>(p[2]), static_cast<float>(kFrames - curveAt("ILM", 2, 50)));
}

TEST_F(Panel3D, AllCurvesShowsTheVisibleBoundariesInTheirColours) {
    showOnly({1, 5, 11});
    panel->form().checkBox_all_curves_3d->setChecked(true);  // the toggle redraws the 3-D view
    EXPECT_FALSE(vtk().curve_vtk_actor->GetVisibility());
    EXPECT_EQ(shownBoundaries(), 3);
    for (std::size_t i = 0; i < vtk().multi.size(); ++i) {
        EXPECT_EQ(vtk().multi[i].first, panel->boundaries().rows()[i].key);
        if (!shown(i)) {
            // A hidden boundary keeps its actor and mapper but loses its points, so its mesh is
            // still a valid object to ask.
            EXPECT_EQ(meshOf(i)->GetNumberOfPoints(), 0) << i;
            continue;
        }
        EXPECT_EQ(meshOf(i)->GetNumberOfPoints(), kFrames * kAscans) << i;
        // Scalar colouring must be off, because VTK would otherwise colour the surface from the
        // scalars and ignore the actor's colour checked below.
        EXPECT_FALSE(vtk().multi[i].second.second->GetScalarVisibility());
        double rgb[3];
        vtk().multi[i].second.first->GetProperty()->GetColor(rgb);
        const QColor c = panel->boundaries().rows()[i].color->color();
        EXPECT_NEAR(rgb[0], c.redF(), 1e-6);
        EXPECT_NEAR(rgb[1], c.greenF(), 1e-6);
        EXPECT_NEAR(rgb[2], c.blueF(), 1e-6);
    }
    EXPECT_TRUE(shown(1) && shown(5) && shown(11));

    // A click on a boundary's box alone shows or hides its surface.
    showPanel();
    // The boundary boxes are clicked with real mouse events, so the widget that holds them has to
    // be on screen too.
    panel->controlWidget()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->controlWidget()));
    QCheckBox* box5 = panel->boundaries().rows()[5].visible;
    // The click lands near the left edge, on the indicator. A check box reacts only over its
    // indicator and label, and the default click at the centre of a wide box may miss both.
    QTest::mouseClick(box5, Qt::LeftButton, {}, QPoint(6, box5->height() / 2));
    ASSERT_FALSE(box5->isChecked());
    EXPECT_FALSE(shown(5));
    EXPECT_EQ(meshOf(5)->GetNumberOfPoints(), 0);
    EXPECT_EQ(shownBoundaries(), 2);
    QCheckBox* box7 = panel->boundaries().rows()[7].visible;
    QTest::mouseClick(box7, Qt::LeftButton, {}, QPoint(6, box7->height() / 2));
    ASSERT_TRUE(box7->isChecked());
    EXPECT_TRUE(shown(7));
    EXPECT_EQ(shownBoundaries(), 3);
    // Hiding every boundary leaves no surface.
    QCheckBox* all = panel->sideForm().checkBox_all;
    // The box for all boundaries is still ticked although showOnly unticked most rows. The first
    // click therefore hides everything, and the second shows all 14, including those that were
    // hidden one by one.
    ASSERT_TRUE(all->isChecked());
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(6, all->height() / 2));
    ASSERT_FALSE(all->isChecked());
    EXPECT_EQ(shownBoundaries(), 0);
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(6, all->height() / 2));
    EXPECT_EQ(shownBoundaries(), 14);

    panel->form().checkBox_all_curves_3d->setChecked(false);
    EXPECT_TRUE(vtk().curve_vtk_actor->GetVisibility());
    EXPECT_EQ(shownBoundaries(), 0);
    ASSERT_TRUE(singleMesh());
    EXPECT_EQ(singleMesh()->GetNumberOfPoints(), kFrames * kAscans);
}

TEST_F(Panel3D, BoundariesMissingFromTheSetAreHiddenAndEmptied) {
    // All surfaces are filled first, so the empty meshes further down prove that old points were
    // removed and not merely that none were added.
    panel->form().checkBox_all_curves_3d->setChecked(true);
    EXPECT_EQ(shownBoundaries(), 14);
    auto partial = std::make_shared<qorvex::CurveSet>();
    partial->volume_size = phantom.curves->volume_size;
    partial->curves = {phantom.curves->curves[2], phantom.curves->curves[7]};
    host->state.active = partial;
    // The boxes of all 14 rows are still ticked. A surface needs both its ticked box and its curve
    // in the active set, which leaves rows 2 and 7.
    redraw3D();
    EXPECT_EQ(shownBoundaries(), 2);
    EXPECT_TRUE(shown(2) && shown(7));
    EXPECT_EQ(meshOf(0)->GetNumberOfPoints(), 0);
    EXPECT_EQ(meshOf(13)->GetNumberOfPoints(), 0);
}

TEST_F(Panel3D, MissingSlabBoundaryClearsTheSingleSurfaceAndTheRedrawGoesOn) {
    // Gives the mesh points to lose; without this redraw the count of 0 below could hold for a
    // mesh that was never filled.
    redraw3D();
    auto partial = std::make_shared<qorvex::CurveSet>();
    partial->volume_size = phantom.curves->volume_size;
    partial->curves = {phantom.curves->curves[5]};
    host->state.active = partial;
    ASSERT_EQ(panel->enface()._get_slab_key(), "ILM");
    panel->_refreshGUI(UpdateUIItems{.bframeB_curve = true, .enfaceB_img = true});
    ASSERT_TRUE(singleMesh());
    EXPECT_EQ(singleMesh()->GetNumberOfPoints(), 0);
    // The single surface is emptied but its actor stays visible, unlike the surfaces of the
    // all-boundaries view, which are hidden as well.
    EXPECT_TRUE(vtk().curve_vtk_actor->GetVisibility());
}

TEST_F(Panel3D, AMisfitFlattenOffsetClearsTheSurfacesAndTheRedrawGoesOn) {
    const auto set = phantom.curves->clone();
    // 25 x 96 offsets do not match curves of 24 x 96, so no height can be formed. The surfaces
    // must come out empty, and no exception may leave the redraw.
    set->flatten_offset = NdArray::full<double>({kFrames + 1, kAscans}, 3.0);
    host->state.active = set;
    host->state.flattened = true;
    redraw3D();
    ASSERT_TRUE(singleMesh());
    EXPECT_EQ(singleMesh()->GetNumberOfPoints(), 0);
    panel->form().checkBox_all_curves_3d->setChecked(true);
    EXPECT_EQ(shownBoundaries(), 0);
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(meshOf(i)->GetNumberOfPoints(), 0);
    // The misfit offset is still in the set. Once the view is no longer flattened it is not
    // applied, and the surfaces return.
    host->state.flattened = false;
    redraw3D();
    EXPECT_EQ(shownBoundaries(), 14);
}

TEST_F(Panel3D, NoCurveSetClearsEverySurfaceAndLeavesTheCamera) {
    showPanel();
    panel->form().checkBox_all_curves_3d->setChecked(true);
    vtkCamera* camera = vtk().vtkRender->GetActiveCamera();
    // Moves the camera off its default position first, so that an unwanted reset during the redraw
    // would change the position compared below.
    camera->Azimuth(30.0);
    double before[3];
    camera->GetPosition(before);
    host->state.active = nullptr;
    redraw3D();
    // Without a set the single mapper has no input at all, while the meshes of the 14 boundaries
    // remain as empty objects.
    EXPECT_EQ(vtk().curve_vtk_mapper->GetInput(), nullptr);
    EXPECT_EQ(shownBoundaries(), 0);
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(meshOf(i)->GetNumberOfPoints(), 0);
    double after[3];
    camera->GetPosition(after);
    // The positions are compared as std::array because EXPECT_EQ on plain C arrays would compare
    // their addresses.
    EXPECT_EQ((std::array<double, 3>{after[0], after[1], after[2]}), (std::array<double, 3>{before[0], before[1], before[2]}));
}

TEST_F(Panel3D, DefaultCameraLooksStraightDownOntoTheFittedSurfaces) {
    showPanel();
    // Heights from -300 to -100 over a 768 x 768 grid.
    std::vector<double> rows(768 * 768);
    // The depth runs from 868 at A-scan 0 to 1068 at A-scan 767. With 768 frames the heights are
    // 768 - 868 = -100 down to 768 - 1068 = -300.
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = 868.0 + 200.0 * double(k % 768) / 767.0;
    auto set = std::make_shared<qorvex::CurveSet>();
    set->volume_size = qorvex::VolumeSize{768, 1200, 768};
    set->curves = {{"ILM", NdArray::fromVector<double>({768, 768}, rows)}};
    host->state.active = set;
    redraw3D();
    double bounds[6];
    vtk().vtkRender->ComputeVisiblePropBounds(bounds);
    EXPECT_EQ((std::array<double, 6>{bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]}),
              (std::array<double, 6>{0, 767, 0, 767, -300, -100}));
    const auto expectTopDown = [&] {
        vtkCamera* camera = vtk().vtkRender->GetActiveCamera();
        double focal[3], position[3], up[3], direction[3];
        camera->GetFocalPoint(focal);
        camera->GetPosition(position);
        camera->GetViewUp(up);
        camera->GetDirectionOfProjection(direction);
        EXPECT_NEAR(focal[0], 383.5, 1e-6);
        EXPECT_NEAR(focal[1], 383.5, 1e-6);
        EXPECT_NEAR(position[0], 383.5, 1e-6);
        EXPECT_NEAR(position[1], 383.5, 1e-6);
        EXPECT_GT(position[2], -100.0);
        // Looking along -z with -x as up puts frame 0 at the top of the view and lets the A-scans
        // run to the right. Both the direction and the up vector are needed to fix this
        // orientation.
        EXPECT_NEAR(direction[2], -1.0, 1e-9);
        EXPECT_NEAR(up[0], -1.0, 1e-9);
        EXPECT_NEAR(up[1], 0.0, 1e-9);
        EXPECT_NEAR(up[2], 0.0, 1e-9);
        // Fitted: every corner of the surfaces is inside the view.
        for (double x : {0.0, 767.0})
            for (double y : {0.0, 767.0}) {
                // View coordinates run from -1 to 1 across the visible area, so a corner within
                // these limits is on screen. The height of -200 is the middle of the surfaces.
                vtk().vtkRender->SetWorldPoint(x, y, -200.0, 1.0);
                vtk().vtkRender->WorldToView();
                double v[3];
                vtk().vtkRender->GetViewPoint(v);
                EXPECT_LE(std::abs(v[0]), 1.0 + 1e-9);
                EXPECT_LE(std::abs(v[1]), 1.0 + 1e-9);
            }
    };
    // Passes before the explicit reset, so the redraw itself must have fitted the camera; the
    // panel was first shown with the much smaller phantom.
    expectTopDown();
    // Turns the camera about two axes, so the reset has to restore its direction and up vector and
    // not just its distance.
    vtk().vtkRender->GetActiveCamera()->Elevation(40.0);
    vtk().vtkRender->GetActiveCamera()->Azimuth(25.0);
    panel->surfaces().onResetCamera();
    expectTopDown();
}

TEST_F(Panel3D, StudioLightsAfterConstructionAndEveryChoiceReplacesThem) {
    const auto lightCount = [&] { return vtk().vtkRender->GetLights()->GetNumberOfItems(); };
    EXPECT_EQ(panel->form().comboBox_3d_mode->currentText(), "Studio");
    EXPECT_EQ(panel->form().comboBox_3d_mode->count(), strata_panel::lightingPresetNames().size());
    EXPECT_EQ(lightCount(), 4);
    panel->form().comboBox_3d_mode->setCurrentText("Three Lights");
    // The count shows that lights are replaced: adding three to the four of the previous preset
    // would give 7.
    EXPECT_EQ(lightCount(), 3);
    panel->form().comboBox_3d_mode->setCurrentText("Ambient");
    EXPECT_EQ(lightCount(), 1);
    double ambient[3];
    vtk().vtkRender->GetAmbient(ambient);
    EXPECT_EQ(ambient[0], 1.0);
    panel->form().comboBox_3d_mode->setCurrentText("Studio");
    // Runs the handler once more for the preset already chosen. The combo box would emit no change
    // for that, and the lights must still number four and not eight.
    panel->surfaces()._on_3d_mode_changed("Studio");
    EXPECT_EQ(lightCount(), 4);
}

TEST_F(Panel3D, ClickPicksTheFrameAndTheSlowScanAscan) {
    constexpr std::int64_t kSide = 48;
    loadSquareScan(kSide);
    showPanel();
    redraw3D();
    QApplication::processEvents();
    ASSERT_GT(view()->width(), 200);
    const auto at = [&](std::int64_t frame, std::int64_t ascan) {
        return widgetPositionOf(surfacePoint(frame, ascan, kSide));
    };

    // Frame 30 (number 31), A-scan 12; the spin box showed frame 5.
    click(at(30, 12), {3, 4});
    EXPECT_EQ(host->frame->value(), 31);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 12);

    // The same frame, another A-scan: one synchronous redraw of B-frame B and
    // of the en-face indicators.
    redraws.clear();
    click(at(30, 40));
    EXPECT_EQ(host->frame->value(), 31);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 40);
    ASSERT_EQ(redraws.size(), 1u);
    EXPECT_TRUE(redraws[0].bframeB_oct && redraws[0].bframeB_curve && redraws[0].enfaceA_indicators);
    EXPECT_FALSE(redraws[0].bframeA_oct || redraws[0].enfaceB_img);

    // Nothing changed: no redraw.
    redraws.clear();
    click(at(30, 40));
    EXPECT_TRUE(redraws.empty());

    // A drag of (4, 4) only turns the camera.
    const QPoint drag = at(3, 20);
    // A redraw with surfaces also puts the camera back to its default view, so the drag starts
    // from the fitted position.
    redraw3D();
    click(drag, {4, 4});
    EXPECT_EQ(host->frame->value(), 31);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 40);

    // Ctrl-browsing sets the frame without its signals and asks for the
    // browse redraw.
    redraw3D();
    int frameSignals = 0;
    QObject::connect(host->frame.get(), &QSpinBox::valueChanged, [&] { ++frameSignals; });
    host->state.ctrlBrowse = true;
    click(at(3, 20));
    EXPECT_EQ(host->frame->value(), 4);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 20);
    EXPECT_EQ(frameSignals, 0);
    EXPECT_EQ(host->browseRefreshes, 1);
}

TEST_F(Panel3D, ClickOutsideTheSurfacesPicksNothing) {
    showPanel();
    redraw3D();
    QApplication::processEvents();
    // The bottom left corner lies outside the fitted surfaces, so the frame number must stay at
    // the 5 given in SetUp.
    click({3, view()->height() - 3});
    EXPECT_EQ(host->frame->value(), 5);
}

// ---- screenshots ------------------------------------------------------------------

QImage shotOf(qorvex::vtk::VtkView* view, const QString& name) {
    const QImage shot = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const QString artifacts = QString::fromLocal8Bit(qgetenv("TEST_ARTIFACTS_DIR"));
    // The image is written only when the variable names a folder that exists or can be made. A
    // failed save does not fail the test, since the checks work on the returned image.
    if (!artifacts.isEmpty() && QDir().mkpath(artifacts)) shot.save(artifacts + "/" + name);
    return shot;
}

TEST_F(Panel3D, ScreenshotOfOneSurfaceColouredByHeight) {
    showPanel();
    view()->setOrientationWidgetEnabled(false);  // its coloured axes are not surfaces
    // Takes a picture without surfaces from the same view first, as the reference for what the
    // background alone contributes.
    host->state.active = nullptr;
    redraw3D();
    const QImage empty = shotOf(view(), "panel_3d_empty.png");
    host->state.active = phantom.curves;
    redraw3D();
    const QImage shot = shotOf(view(), "panel_3d_surface.png");
    ASSERT_EQ(shot.size(), empty.size());
    // The height colours run through the map: many hues, where the empty
    // view shows only its grey background.
    std::array<int, 12> hues{};
    int coloured = 0, emptyColoured = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = QColor::fromRgb(shot.pixel(x, y));
            if (QColor::fromRgb(empty.pixel(x, y)).hsvSaturation() > 100) ++emptyColoured;
            // Pale and dark pixels are left out because their hue means little. This also keeps
            // the index below valid, as Qt reports a hue of -1 for grey.
            if (c.hsvSaturation() <= 100 || c.value() < 60) continue;
            ++coloured;
            // Sorts the hue of 0 to 359 degrees into twelve bins of 30; a hue of 215, for example,
            // falls into bin 7.
            ++hues[static_cast<std::size_t>(c.hsvHue() / 30)];
        }
    EXPECT_EQ(emptyColoured, 0);
    EXPECT_GT(coloured, shot.width() * shot.height() / 10);
    // A bin counts from 201 pixels on, so a few stray edge pixels cannot pass for a colour of the
    // map.
    EXPECT_GE(std::count_if(hues.begin(), hues.end(), [](int n) { return n > 200; }), 5);
}

// The phantom's set with an ILM that sinks 2.5 rows a frame and a little
// along the A-scans: a sloping plane over 24 frames 4 display units apart.
qorvex::CurveSetPtr withSlopingIlm(const qorvex::CurveSet& curves) {
    // Depths are appended frame by frame to match the array's shape. They run from 20 to 20 + 2.5
    // * 23 + 0.05 * 95 = 82.25, within the phantom's 128 rows.
    std::vector<double> depth;
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (std::int64_t a = 0; a < kAscans; ++a) depth.push_back(20.0 + 2.5 * double(f) + 0.05 * double(a));
    const auto set = curves.clone();
    set->setCurve("ILM", NdArray::fromVector<double>({kFrames, kAscans}, depth));
    return set;
}

TEST_F(Panel3D, ATiltedViewOfTheDepthColouredSurfaceShowsNoTreadPerFrame) {
    host->state.active = withSlopingIlm(*phantom.curves);
    showPanel();
    view()->setOrientationWidgetEnabled(false);
    panel->form().comboBox_3d_mode->setCurrentText("Headlight");  // a plane evenly lit
    redraw3D();
    ASSERT_EQ(panel->enface()._get_slab_key(), "ILM");
    // Tilted off the default view straight down, turned about the frames.
    vtkCamera* camera = vtk().vtkRender->GetActiveCamera();
    // The camera is turned after the last redraw, which would put it back. ResetCamera then keeps
    // the direction and fits the distance, and the zoom spreads a frame over more pixels.
    camera->Azimuth(35.0);
    camera->Elevation(15.0);
    camera->OrthogonalizeViewUp();
    vtk().vtkRender->ResetCamera();
    camera->Zoom(1.4);
    const QImage shot = shotOf(view(), "panel_3d_tilted_depth.png");

    // Down the surface's middle A-scan, from its first frame to its last, one
    // sample per screen pixel: the depth colours change all along. A tread per
    // frame would keep one colour over most of each frame's stretch.
    vtkPolyData* mesh = singleMesh();
    double bounds[6];
    mesh->GetBounds(bounds);
    const double midY = (bounds[2] + bounds[3]) / 2;
    std::array<double, 3> first{}, last{};
    double bestFirst = 1e300, bestLast = -1e300, bestDy = 1e300;
    for (vtkIdType k = 0; k < mesh->GetNumberOfPoints(); ++k) {
        std::array<double, 3> p{};
        mesh->GetPoint(k, p.data());
        const double dy = std::abs(p[1] - midY);
        // Looks for the row of points nearest the middle and its two ends along x. The A-scans run
        // from 0 to 95, so 47 and 48 are both 0.5 from 47.5; the strict comparisons below keep the
        // first found, 47, at both ends.
        if (dy > bestDy + 1e-9) continue;
        // A nearer row makes the ends found so far useless, so both are started afresh.
        if (dy < bestDy - 1e-9) bestDy = dy, bestFirst = 1e300, bestLast = -1e300;
        if (p[0] < bestFirst) bestFirst = p[0], first = p;
        if (p[0] > bestLast) bestLast = p[0], last = p;
    }
    const double ratio = view()->devicePixelRatioF();
    // The screenshot is in device pixels, while the projected positions are in logical ones.
    const QPointF a = QPointF(widgetPositionOf(first)) * ratio, b = QPointF(widgetPositionOf(last)) * ratio;
    const int length = int(std::hypot(b.x() - a.x(), b.y() - a.y()));
    ASSERT_GT(length, 150) << "the surface spans the view";
    std::vector<QRgb> line;
    // Leaves out a twentieth at both ends, where the line could touch the background.
    for (int t = length / 20; t < length - length / 20; ++t) {
        const QPointF p = a + (b - a) * (double(t) / length);
        line.push_back(shot.pixel(int(p.x()), int(p.y())));
    }
    int longest = 0, run = 0;
    for (std::size_t k = 1; k < line.size(); ++k) {
        // Counts repeats, so three equal pixels in a row give a run of 2.
        run = line[k] == line[k - 1] ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const double perFrame = double(length) / kFrames;
    // With a line of 480 pixels a frame spans 480 / 24 = 20, so runs must stay at 6 or below. A
    // flat tread would give a run close to 20.
    EXPECT_LT(longest, perFrame / 3) << "pixels of one colour in a row; a frame spans " << perFrame;
    const std::set<QRgb> colours(line.begin(), line.end());
    EXPECT_GT(colours.size(), line.size() / 3);
}

TEST_F(Panel3D, ScreenshotOfATiltedSurfaceShowsNoStripePerFrame) {
    host->state.active = withSlopingIlm(*phantom.curves);
    showPanel();
    view()->setOrientationWidgetEnabled(false);
    showOnly({0});
    // With a white surface and a single light, differences in brightness can come only from the
    // shading.
    panel->boundaries().rows()[0].color->setColor(Qt::white);
    panel->form().comboBox_3d_mode->setCurrentText("Headlight");
    QTest::mouseClick(panel->form().checkBox_all_curves_3d, Qt::LeftButton);
    ASSERT_TRUE(shown(0));
    const QImage shot = shotOf(view(), "panel_3d_tilted.png");

    // Luminance down the middle A-scan, halfway between neighbouring rows of
    // the surface: a plane lit by one light shades evenly, step or no step
    // between the frames.
    std::vector<int> lum;
    const double ratio = view()->devicePixelRatioF();
    // Visits the 23 gaps between neighbouring frames at A-scan 48, where a step between the frames
    // would change the shading most.
    for (vtkIdType i = 0; i + 1 < kFrames; ++i) {
        double p[3], q[3];
        meshOf(0)->GetPoint(i * kAscans + kAscans / 2, p);
        meshOf(0)->GetPoint((i + 1) * kAscans + kAscans / 2, q);
        const QPoint at = widgetPositionOf({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
        lum.push_back(luminance(shot.pixel(int(at.x() * ratio), int(at.y() * ratio))));
    }
    int jump = 0;
    for (std::size_t k = 1; k < lum.size(); ++k) jump = std::max(jump, std::abs(lum[k] - lum[k - 1]));
    const auto [lo, hi] = std::minmax_element(lum.begin(), lum.end());
    // Guards the two checks below, which a wholly black surface would pass as well.
    EXPECT_GT(*lo, 60) << "lit";
    EXPECT_LE(jump, 6) << "largest change between neighbouring rows";
    // Limits the total drift, because 22 changes of up to 6 could add up to 132 and still pass the
    // check on single jumps.
    EXPECT_LE(*hi - *lo, 20);
}

TEST_F(Panel3D, ScreenshotOfAllFourteenSurfacesInTheirColours) {
    strataview::phantom::PhantomOptions o;
    o.frames = 32;
    o.rows = 256;
    o.ascans = 128;
    phantom = strataview::phantom::make_phantom(o);
    host->state.oct = phantom.oct;
    host->state.active = phantom.curves;
    host->frame->setRange(1, 32);
    showPanel();
    view()->setOrientationWidgetEnabled(false);
    const std::vector<QColor> palette{{255, 0, 0},   {0, 255, 0},     {0, 0, 255},     {255, 255, 0}, {255, 0, 255},
                                      {0, 255, 255}, {255, 128, 0},   {128, 0, 255},   {0, 128, 255}, {255, 0, 128},
                                      {128, 255, 0}, {0, 255, 128},   {128, 128, 255}, {255, 128, 128}};
    for (std::size_t i = 0; i < 14; ++i) panel->boundaries().rows()[i].color->setColor(palette[i]);
    // One white light straight down: flat surfaces show their colour as is.
    panel->form().comboBox_3d_mode->setCurrentText("Headlight");
    panel->form().checkBox_all_curves_3d->setChecked(true);
    ASSERT_EQ(shownBoundaries(), 14);
    // From the front edge (frame 0), a little above: the surfaces stack up in
    // depth order, each seen as a band.
    vtkCamera* camera = vtk().vtkRender->GetActiveCamera();
    double bounds[6];
    vtk().vtkRender->ComputeVisiblePropBounds(bounds);
    const double cx = (bounds[0] + bounds[1]) / 2, cy = (bounds[2] + bounds[3]) / 2, cz = (bounds[4] + bounds[5]) / 2;
    camera->SetFocalPoint(cx, cy, cz);
    // Looks from the side of frame 0, 0.3 radians above the horizontal. The distance of 1000 sets
    // only the direction, as ResetCamera fits the distance afterwards.
    camera->SetPosition(cx - 1000.0 * std::cos(0.3), cy, cz + 1000.0 * std::sin(0.3));
    // The default up vector, along -x, would be almost parallel to this line of sight, so the
    // height axis takes its place.
    camera->SetViewUp(0.0, 0.0, 1.0);
    vtk().vtkRender->ResetCamera();
    const QImage shot = shotOf(view(), "panel_3d_all_boundaries.png");
    for (std::size_t i = 0; i < 14; ++i) {
        const QColor want = palette[i];
        int pixels = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                // The tolerance absorbs slight shading and blended edges. Two palette colours
                // differ by at least 127 in some channel, so a pixel can count for one boundary
                // only.
                if (std::abs(qRed(p) - want.red()) <= 24 && std::abs(qGreen(p) - want.green()) <= 24 &&
                    std::abs(qBlue(p) - want.blue()) <= 24)
                    ++pixels;
            }
        EXPECT_GT(pixels, 100) << panel->boundaries().rows()[i].key.toStdString();
    }
}

}  // namespace

// A main of its own is needed because widgets require a QApplication. It is created before the
// first fixture and outlives the last one.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
