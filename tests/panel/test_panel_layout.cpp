// The built panel: dock layout and widths, the side control form, the
// boundary rows, the toolbar buttons and the en-face tables.

#include "fake_host.h"

#include "StrataPanel/PlotParts.h"
#include "StrataPanel/StrataPanel.h"
#include "qorvex/inference/inference.h"
#include "StrataPanel/StrataPanelModule.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/color_button.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/dock_area.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/plot/plot_options.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Each test builds its own panel on a fake host and reads it through the panel's parts, so what
// one test hides, resizes or clicks doesn't reach the next. The host comes first because the
// panel's initialiser uses it.
class Panel : public testing::Test {
protected:
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<StrataPanel> panel = std::make_unique<StrataPanel>(host);

    QSplitter* top() const { return panel->docks().area()->topSplitter(); }
};

TEST_F(Panel, ViewsLiveInFourDocksOfOneDockArea) {
    auto& u = panel->form();
    ASSERT_EQ(u.horizontalLayout->count(), 1);
    EXPECT_EQ(u.horizontalLayout->itemAt(0)->widget(), panel->docks().area());
    EXPECT_EQ(panel->docks().area()->objectName(), "strataDockArea");
    // The dock area takes over the form's main layout. The nested layouts it replaces are gone and
    // their pointers in the form are null, so code that still used them would fail at once.
    EXPECT_EQ(u.horizontalLayout_3, nullptr);
    EXPECT_EQ(u.verticalLayout_3, nullptr);

    const std::vector<std::pair<Dock*, QString>> docks{{panel->docks().bframeA(), "B-Frame A"},
                                                       {panel->docks().bframeB(), "B-Frame B"},
                                                       {panel->docks().enface(), "Enface"},
                                                       {panel->docks().view3d(), "3D Viewer"}};
    // The docks are fixed parts of the panel: no title bar, no close button, and no turning of the
    // title with the dock's shape.
    for (const auto& [dock, title] : docks) {
        ASSERT_TRUE(dock);
        EXPECT_EQ(dock->title(), title);
        EXPECT_FALSE(dock->titleBarVisible());
        EXPECT_FALSE(dock->closable());
        EXPECT_FALSE(dock->autoOrientation());
        EXPECT_TRUE(panel->docks().area()->containsDock(dock));
    }
    // Across, the stretches 35, 35 and 30 add up to 100; down the right-hand column the checked
    // one is half. The width shares tested further down follow the same proportions.
    EXPECT_EQ(panel->docks().bframeA()->stretchX(), 35);
    EXPECT_EQ(panel->docks().bframeA()->stretchY(), 50);
    EXPECT_EQ(panel->docks().bframeB()->stretchX(), 35);
    EXPECT_EQ(panel->docks().enface()->stretchX(), 30);
    EXPECT_EQ(panel->docks().view3d()->stretchY(), 50);
    EXPECT_FALSE(panel->docks()._bframe_docks_vertical);

    // A | B | (en-face over 3-D).
    ASSERT_EQ(top()->orientation(), Qt::Horizontal);
    // The count has to hold before widget(2) is used. En-face and 3-D share one nested splitter,
    // so the top level has three children for four docks.
    ASSERT_EQ(top()->count(), 3);
    EXPECT_EQ(top()->widget(0), panel->docks().bframeA());
    EXPECT_EQ(top()->widget(1), panel->docks().bframeB());
    auto* column = qobject_cast<QSplitter*>(top()->widget(2));
    ASSERT_TRUE(column);
    EXPECT_EQ(column->orientation(), Qt::Vertical);
    EXPECT_EQ(column->widget(0), panel->docks().enface());
    EXPECT_EQ(column->widget(1), panel->docks().view3d());

    // Each view below its toolbar: B-frame columns without gaps, en-face with 1 px.
    EXPECT_TRUE(panel->docks().bframeA()->isAncestorOf(panel->bframes().widgets().viewA));
    EXPECT_TRUE(panel->docks().bframeB()->isAncestorOf(panel->bframes().widgets().viewB));
    EXPECT_TRUE(panel->docks().enface()->isAncestorOf(panel->enface().widgets().view));
    EXPECT_EQ(u.verticalLayout->spacing(), 0);
    EXPECT_EQ(u.verticalLayout->contentsMargins(), QMargins());
    EXPECT_EQ(u.horizontalLayout_33->contentsMargins(), QMargins());
    EXPECT_EQ(u.horizontalLayout_36->contentsMargins(), QMargins());
    // This layout has no name in the form, so it is reached from the view through the widget that
    // holds it.
    auto* enfaceBox = qobject_cast<QVBoxLayout*>(panel->enface().widgets().view->parentWidget()->layout());
    ASSERT_TRUE(enfaceBox);
    EXPECT_EQ(enfaceBox->spacing(), 1);
    EXPECT_EQ(enfaceBox->contentsMargins(), QMargins());
    EXPECT_EQ(enfaceBox->itemAt(0)->layout(), u.horizontalLayout_31);
    // Item 0 is the toolbar and item 1 the view, so the view takes all spare height and the
    // toolbar keeps its own.
    EXPECT_EQ(enfaceBox->stretch(1), 1);
    // The colour bars sit between their low and high spin boxes.
    EXPECT_EQ(u.horizontalLayout_33->itemAt(3)->widget(), panel->bframes().widgets().barHolderA);
    EXPECT_EQ(u.horizontalLayout_36->itemAt(2)->widget(), panel->bframes().widgets().barHolderB);
    EXPECT_EQ(u.horizontalLayout_31->itemAt(3)->widget(), panel->enface().widgets().colorBarHolder);
    EXPECT_EQ(u.horizontalLayout_33->stretch(3), 1);
    EXPECT_EQ(panel->bframes().widgets().barHolderA->maximumHeight(), 22);
    EXPECT_EQ(panel->bframes().widgets().barHolderA->maximumWidth(), 3000);
}

TEST_F(Panel, WithoutThe3DViewTheDockHoldsItsToolbarAlone) {
    // Whether there is a 3-D view depends on the display the test runs on, so the test is skipped
    // and not failed where one exists.
    if (panel->surfaces().has3DView()) GTEST_SKIP() << "this run has a 3-D view";
    EXPECT_FALSE(panel->surfaces().view());
    EXPECT_EQ(panel->surfaces().multiCurveActorCount(), 0);
    // The first widget below the dock's area is the container; its layout holds the toolbar alone,
    // where the view would be the second item.
    auto* container = panel->docks().view3d()->widgetArea()->findChild<QWidget*>();
    ASSERT_TRUE(container);
    ASSERT_TRUE(container->layout());
    EXPECT_EQ(container->layout()->count(), 1);
    EXPECT_EQ(container->layout()->itemAt(0)->layout(), panel->form().horizontalLayout_32);
    // The lighting box is filled all the same.
    EXPECT_EQ(panel->form().comboBox_3d_mode->count(), 4);
    EXPECT_EQ(panel->form().comboBox_3d_mode->currentText(), "Studio");
    panel->resize(900, 500);
    panel->show();
    QApplication::processEvents();
    // Showing the panel normally switches the orientation widget on. With no view to switch it on
    // for, the request stays pending.
    EXPECT_TRUE(panel->surfaces().orientationPending());
}

struct ShareCase {
    int total, share, rest;
};

TEST(DockWidths, SharesOfTheAreaWidth) {
    // Each B-frame gets 35 % of the width, rounded down, and the right-hand column what is left:
    // 1001 gives 350, 350 and 301. Neither part falls below 1: a width of 2 gives 0.7, raised to
    // 1, and the remaining 0 is raised to 1 as well.
    for (const auto& c : std::vector<ShareCase>{{1000, 350, 300}, {1001, 350, 301}, {2, 1, 1}, {100, 35, 30}}) {
        const auto s = computeInitialDockShares(c.total);
        EXPECT_EQ(s.share, c.share) << c.total;
        EXPECT_EQ(s.rest, c.rest) << c.total;
    }
}

TEST_F(Panel, InitialWidthsAreAppliedOnceTheAreaIsLaidOut) {
    // An area one pixel wide hasn't been laid out yet. The call must leave the flag unset, or the
    // real widths would never be applied later.
    panel->docks().area()->resize(1, 300);
    panel->docks()._apply_initial_dock_widths();
    EXPECT_FALSE(panel->docks()._initial_dock_widths_applied);

    panel->resize(1400, 600);
    panel->show();
    QApplication::processEvents();
    panel->docks()._apply_initial_dock_widths();
    ASSERT_TRUE(panel->docks()._initial_dock_widths_applied);
    const QList<int> sizes = top()->sizes();
    ASSERT_EQ(sizes.size(), 3);
    EXPECT_EQ(sizes[0], sizes[1]);
    const auto shares = computeInitialDockShares(panel->docks().area()->width());
    // Ratios are compared and not pixels, because the splitter's handles take some of the width
    // and the sizes are rounded.
    EXPECT_NEAR(double(sizes[2]) / sizes[0], double(shares.rest) / shares.share, 0.05);

    // Later passes keep what the user set.
    top()->setSizes({100, 500, 300});
    // The splitter fits the requested sizes to its real width, so they are read back first and
    // that result is what must survive the next pass.
    const QList<int> userSizes = top()->sizes();
    panel->docks()._apply_initial_dock_widths();
    EXPECT_EQ(top()->sizes(), userSizes);
}

TEST_F(Panel, SideFormObjectsAndStartingLook) {
    auto& cp = panel->sideForm();
    QWidget* side = panel->controlWidget();
    ASSERT_TRUE(side);
    // The control form is handed out without a parent, as a widget separate from the panel, so
    // tests search it and not the panel for the side controls.
    EXPECT_EQ(side->parent(), nullptr);
    // findChild goes by object name and type, so renaming a control in the form or changing its
    // class fails here.
    for (const char* name : {"comboBox_gpu", "comboBox_corrector"}) EXPECT_TRUE(side->findChild<QComboBox*>(name)) << name;
    for (const char* name : {"pushButton_ai_seg", "pushButton_Switch_Interp", "pushButton_Restart_Interp",
                             "pushButton_save_to_file"})
        EXPECT_TRUE(side->findChild<QPushButton*>(name)) << name;
    for (const char* name : {"checkBox_sparse", "checkBox_keep_fluid", "checkBox_all"})
        EXPECT_TRUE(side->findChild<QCheckBox*>(name)) << name;
    EXPECT_TRUE(side->findChild<QSpinBox*>("spinBox_Interp_step"));

    // "AUTO", then the inference provider's devices, the CPU first.
    EXPECT_EQ(cp.comboBox_gpu->count(), 1 + static_cast<int>(qorvex::get_available_devices().size()));
    EXPECT_EQ(cp.comboBox_gpu->itemText(0), "AUTO");
    EXPECT_EQ(cp.comboBox_gpu->itemText(1), "CPU");
    EXPECT_EQ(panel->aiRun().available_devices().front().provider, "CPUExecutionProvider");
    QStringList corrector;
    // The whole list is compared in order, so the box index and the position in editorTypes() mean
    // the same editor.
    for (int i = 0; i < cp.comboBox_corrector->count(); ++i) corrector << cp.comboBox_corrector->itemText(i);
    EXPECT_EQ(corrector, qorvex::host::CurveEditorPlot::editorTypes());
    EXPECT_EQ(corrector.front(), "None");

    EXPECT_EQ(cp.pushButton_Switch_Interp->text(), "Interpolation: OFF");
    EXPECT_EQ(cp.pushButton_Switch_Interp->iconSize(), QSize(21, 21));
    EXPECT_FALSE(cp.pushButton_Switch_Interp->icon().isNull());
    EXPECT_FALSE(cp.pushButton_Restart_Interp->isEnabled());
    // The panel hasn't been shown, so isVisible() would be false for any widget. isHidden() tells
    // whether this one was hidden explicitly.
    EXPECT_TRUE(cp.checkBox_sparse->isHidden());
    EXPECT_TRUE(cp.checkBox_keep_fluid->isHidden());
    auto& u = panel->form();
    EXPECT_TRUE(u.pushButton_layoutdirection->isHidden());
    EXPECT_EQ(u.pushButton_bframe_type->toolTip(), "Change to Slow Scan View");
    EXPECT_EQ(u.pushButton_transp->toolTip(), "Transpose OFF");
    EXPECT_EQ(u.pushButton_bframeA_curves->toolTip(), "Hide Curves");
    EXPECT_EQ(u.pushButton_bframeA_curves->iconSize(), QSize(22, 22));

    // The save button runs the host's save.
    cp.pushButton_save_to_file->click();
    EXPECT_EQ(host->saves, 1);
}

TEST(PanelDevices, DeviceBoxListsTheHostDevicesAfterAuto) {
    // The lister is global and read while the panel is built, so it has to be set before the panel
    // exists.
    setInferenceDeviceLister([] {
        return std::vector<InferenceDevice>{{"CPU", "CPUExecutionProvider", 0}, {"OpenCL 0", "OpenCL", 0}};
    });
    auto host = std::make_shared<FakeHost>();
    StrataPanel panel(host);
    // The lister is put back right after construction and before the first assertion, since a
    // failing ASSERT leaves the test and would pass the fake devices on to later ones.
    setInferenceDeviceLister({});
    auto* box = panel.sideForm().comboBox_gpu;
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(1), "CPU");
    EXPECT_EQ(box->itemText(2), "OpenCL 0");
    EXPECT_EQ(box->currentIndex(), 0);
    // The device list has no entry for "AUTO", so box item i belongs to device i - 1: item 2 is
    // the device at index 1.
    ASSERT_EQ(panel.aiRun().available_devices().size(), 2u);
    EXPECT_EQ(panel.aiRun().available_devices()[1].provider, "OpenCL");
}

struct RowCase {
    const char* key;
    const char* layout;
    QColor color;
};

TEST_F(Panel, FourteenBoundaryRowsWithTheirColoursAndStyles) {
    // The order matters as much as the colours: a boundary's place here is the number in its slab
    // text, so ILM at index 1 becomes "1.ILM".
    const std::vector<RowCase> rows{
        {"PVD", "horizontalLayout_40", {172, 81, 252}},  {"ILM", "horizontalLayout_2", {0, 255, 0}},
        {"NFLGCL", "horizontalLayout_4", {0, 255, 255}}, {"GCLIPL", "horizontalLayout_5", {0, 155, 0}},
        {"IPLINL", "horizontalLayout_6", {255, 145, 0}}, {"INLOPL", "horizontalLayout_7", {255, 0, 255}},
        {"OPLONL", "horizontalLayout_8", {255, 255, 0}}, {"ELM", "horizontalLayout_9", {0, 155, 155}},
        {"EZ", "horizontalLayout_10", {255, 85, 55}},    {"EZIZ", "horizontalLayout_11", {13, 255, 203}},
        {"IZRPE", "horizontalLayout_12", {255, 0, 255}}, {"RPEBM", "horizontalLayout_13", {0, 0, 255}},
        {"SATHAL", "horizontalLayout_14", {255, 50, 150}}, {"CHOROID", "horizontalLayout_21", {250, 250, 55}}};
    ASSERT_EQ(panel->boundaries().rows().size(), rows.size());
    QWidget* side = panel->controlWidget();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const BoundaryUi& b = panel->boundaries().rows()[i];
        // The form names its controls after the key in lower case, such as checkBox_ilm and
        // comboBox_ilm_line. A new boundary needs widgets named this way to be found.
        const QString lower = QString::fromLatin1(row.key).toLower();
        EXPECT_EQ(b.key, row.key);
        EXPECT_EQ(b.color->color(), row.color) << row.key;
        EXPECT_EQ(b.line, side->findChild<QComboBox*>("comboBox_" + lower + "_line")) << row.key;
        EXPECT_EQ(b.visible, side->findChild<QCheckBox*>("checkBox_" + lower)) << row.key;
        EXPECT_TRUE(b.visible->isChecked());
        ASSERT_GE(b.line->count(), 2);
        EXPECT_EQ(b.line->itemText(0), "Dashed");
        EXPECT_EQ(b.line->currentText(), "Solid");
        auto* layout = side->findChild<QHBoxLayout*>(row.layout);
        ASSERT_TRUE(layout) << row.layout;
        // The colour button is put into the row's layout in code, at index 1; this ties it to the
        // right row and not just to the right key.
        EXPECT_EQ(layout->itemAt(1)->widget(), b.color) << row.key;
        EXPECT_EQ(panel->boundaries().slabTexts()[i].first, QStringLiteral("%1.%2").arg(i).arg(row.key));
    }
    // Two boundaries share a colour, so a colour can't serve to identify a boundary; the key has
    // to.
    EXPECT_EQ(panel->boundaries().boundaryUi("IZRPE")->color->color(), panel->boundaries().boundaryUi("INLOPL")->color->color());

    // The slab box lists every shown boundary and starts on ILM.
    auto* slab = panel->form().comboBox_enfaceA_Slab;
    EXPECT_EQ(slab->count(), 14);
    EXPECT_EQ(slab->currentText(), "1.ILM");
    EXPECT_EQ(panel->enface()._get_slab_key(), "ILM");
    // Hiding PVD keeps ILM's own number.
    panel->sideForm().checkBox_pvd->blockSignals(true);
    panel->sideForm().checkBox_pvd->setChecked(false);
    panel->sideForm().checkBox_pvd->blockSignals(false);
    // With PVD gone, ILM moves to the top of the list but keeps its number, which comes from the
    // full list of boundaries and not from the position in the box. The call returns false here,
    // with ILM still there to be selected.
    EXPECT_FALSE(panel->enface()._sync_enface_slab_combobox());
    EXPECT_EQ(slab->itemText(0), "1.ILM");
}

TEST_F(Panel, FreshStateAndColourBars) {
    EXPECT_EQ(panel->theme, "dark");
    EXPECT_EQ(panel->bframes().bframe_b_type, "Fast");
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 0);
    EXPECT_EQ(panel->enface()._enface_mode, "layer");
    EXPECT_EQ(panel->enface()._last_slab_key, "ILM");
    EXPECT_FALSE(panel->aiRun().enableInterpolation);
    EXPECT_FALSE(panel->aiRun().session());
    // No frame has index -1, so the first frame browsed to always counts as a change.
    EXPECT_EQ(panel->_last_browse_frame_idx, -1);
    EXPECT_EQ(panel->enface().widgets().colorBar->colorMap()->name(), "turbo");
    EXPECT_EQ(panel->bframes().widgets().barB->colorMap()->name(), "CET-L1");
    // Colour bar B drives two images, while bar A drives the OCTA overlay alone. A change of
    // levels or colour map on B therefore reaches both.
    EXPECT_EQ(panel->bframes().widgets().barB->imageItems().size(), 2u);
    EXPECT_EQ(panel->bframes().widgets().barA->imageItems(), std::vector<qorvex::plot::ImageItem*>{panel->bframes().widgets().octaA});
    EXPECT_EQ(panel->bframes().widgets().barA->colorMapMenu()->styleSheet(), colorMapMenuStyleSheet(true));
    EXPECT_FALSE(panel->bframes().widgets().plotA->editorMenuEnabled());
    EXPECT_TRUE(panel->bframes().widgets().plotB->editorMenuEnabled());
    EXPECT_EQ(panel->bframes().widgets().plotA->workspaceImages().labels(), (QStringList{"OCT", "OCTA overlay"}));
    EXPECT_EQ(panel->enface().widgets().plot->workspaceImages().labels(), (QStringList{"Enface", "Interpolation line"}));
    // The labels are registered before there is any data, so a label in the list doesn't mean that
    // an image can be fetched: the lookup returns null until one is set.
    EXPECT_FALSE(panel->bframes().widgets().plotA->workspaceImages().image("OCT"));
    // The line exists from the start but belongs to no scene until it is needed, so code that uses
    // its scene has to expect null.
    EXPECT_FALSE(panel->enface().widgets().slowScanLine->scene());
    EXPECT_EQ(panel->enface().widgets().slowScanLine->zValue(), 30);
}

TEST(PanelModule, EnfaceTablesAndBackground) {
    using namespace strata_panel;
    // The default background is set when the module is loaded, so this call has to come before the
    // check below.
    ensurePanelModuleLoaded();
    EXPECT_EQ(qorvex::plot::defaultBackground(), QColor(0x15, 0x15, 0x15, 0x3c));
    EXPECT_EQ(ENFACE_MODE_CYCLE(), (QStringList{"layer", "oct", "octa"}));
    EXPECT_EQ(nextEnfaceMode("layer"), "oct");
    // The cycle wraps: after the last mode comes the first again.
    EXPECT_EQ(nextEnfaceMode("octa"), "layer");
    EXPECT_EQ(ENFACE_MODE_LABELS("layer"), "Layer");
    EXPECT_EQ(ENFACE_MODE_LABELS("oct"), "OCT");
    EXPECT_EQ(ENFACE_MODE_LABELS("octa"), "OCTA");
    EXPECT_EQ(enfaceSlabPresetNames(),
              (QStringList{"Superficial", "Intermediate", "Deep", "Inner", "Outer", "Choroid", "Whole"}));
    const SlabPreset* superficial = findSlabPreset("Superficial");
    // The lookup returns null for an unknown name, so the pointer is asserted before it is used.
    ASSERT_TRUE(superficial);
    ASSERT_EQ(superficial->bottom.size(), 2u);
    EXPECT_EQ(superficial->bottom[0].key, "NFLGCL");
    // A slab edge may be made of several boundaries with weights. Here 0.33 and 0.67 add up to 1,
    // so a blend of the two lies between them.
    EXPECT_EQ(superficial->bottom[0].weight, 0.33);
    EXPECT_EQ(superficial->bottom[1].key, "IPLINL");
    EXPECT_EQ(superficial->bottom[1].weight, 0.67);
    const SlabPreset* intermediate = findSlabPreset("Intermediate");
    EXPECT_EQ(intermediate->top[0].key, "NFLGCL");
    EXPECT_EQ(intermediate->bottom[0].key, "OPLONL");
    const SlabPreset* deep = findSlabPreset("Deep");
    const SlabPreset* outer = findSlabPreset("Outer");
    // Deep and Outer are two names for the same range, so the preset can't be told from the
    // boundaries alone.
    EXPECT_EQ(deep->top[0].key, outer->top[0].key);
    EXPECT_EQ(deep->bottom[0].key, outer->bottom[0].key);
    EXPECT_EQ(findSlabPreset("Whole")->bottom[0].key, "CHOROID");
    EXPECT_EQ(findSlabPreset("Choroid")->top[0].key, "RPEBM");
    // The slab box also uses texts such as "1.ILM". Null here is how such a boundary text is told
    // apart from a preset name.
    EXPECT_FALSE(findSlabPreset("1.ILM"));
    // The layer mode has no projection type, so the result is empty and callers have to check it
    // before use.
    EXPECT_FALSE(ENFACE_PROJ_TYPES("layer"));
    EXPECT_EQ(ENFACE_PROJ_TYPES("oct"), "Mean");
    EXPECT_EQ(ENFACE_PROJ_TYPES("octa"), "Maximum");
    EXPECT_EQ(ENFACE_MODE_CMAPS("layer")->name(), "turbo");
    // These compare pointers. The layer mode returns a new map for each call, so altering one
    // leaves later ones as they were. The other two modes return a shared map, where a change
    // would be seen by every holder.
    EXPECT_NE(ENFACE_MODE_CMAPS("layer"), ENFACE_MODE_CMAPS("layer"));
    EXPECT_EQ(ENFACE_MODE_CMAPS("octa"), ENFACE_MODE_CMAPS("octa"));
    EXPECT_EQ(ENFACE_MODE_CMAPS("oct"), _ENFACE_GRAYSCALE_CMAP());
    const auto grey = _ENFACE_GRAYSCALE_CMAP()->colorTable(256);
    EXPECT_EQ(grey.front(), qRgba(0, 0, 0, 255));
    EXPECT_EQ(grey.back(), qRgba(255, 255, 255, 255));
    // The ramp is linear over 256 entries, so entry 128 is grey 128, and alpha stays at 255
    // throughout.
    EXPECT_EQ(grey[128], qRgba(128, 128, 128, 255));
}

TEST(PanelModule, WhyThe3DViewIsOff) {
    using strata_panel::vtkUnavailableReason;
    // Missing build support is reported first, then the environment switch, then the text from the
    // display check. An empty result means that nothing stands in the way of the 3-D view.
    EXPECT_EQ(vtkUnavailableReason(false, false, ""), "this build has no VTK support");
    EXPECT_EQ(vtkUnavailableReason(true, true, ""), "disabled by STRATAVIEW_DISABLE_VTK");
    EXPECT_EQ(vtkUnavailableReason(true, false, "no context"), "no context");
    EXPECT_EQ(vtkUnavailableReason(true, false, ""), "");
}

// The icon's name and the side of its square pixmap in pixels.
struct IconCase {
    const char* name;
    int size;
};

TEST(PanelIcons, NamedIconsOrNone) {
    for (const auto& c : std::vector<IconCase>{{"hlayout", 48}, {"vlayout", 48}, {"fast", 48}, {"slow", 48},
                                               {"reset", 32}, {"OFF", 32}, {"ON", 32}, {"run", 48},
                                               {"run-disabled", 48}, {"transpose-on", 48}, {"transpose-off", 48},
                                               {"expand", 48}, {"collapse", 48}, {"curves-on", 22}, {"curves-off", 22}}) {
        const auto icon = StrataPanel::getIcon(c.name);
        // An unknown name gives an empty optional, so this has to hold before the icon is used. On
        // the next line value(0) returns an invalid size for an icon without pixmaps, which fails
        // the check and doesn't crash.
        ASSERT_TRUE(icon) << c.name;
        EXPECT_EQ(icon->availableSizes().value(0), QSize(c.size, c.size)) << c.name;
    }
    // Names are matched by case, so "Reset" and "on" find nothing although "reset" and "ON" exist.
    // The empty name finds nothing either.
    for (const char* name : {"Reset", "", "on", "windowIcon"}) EXPECT_FALSE(StrataPanel::getIcon(name)) << name;

    const QImage on = StrataPanel::getIcon("curves-on")->pixmap(22, 22).toImage();
    const QImage off = StrataPanel::getIcon("curves-off")->pixmap(22, 22).toImage();
    EXPECT_EQ(qAlpha(on.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(off.pixel(0, 0)), 0);
    // The limits are loose because drawing smooths edges and mixes colours: mostly opaque, clearly
    // red, with little green and blue.
    auto reddish = [](QRgb p) { return qAlpha(p) > 100 && qRed(p) > 150 && qGreen(p) < 130 && qBlue(p) < 130; };
    // Pixel (11, 11) is the middle of the 22-pixel icon. It is red only in the "off" picture,
    // which keeps the two states distinguishable at a glance.
    EXPECT_TRUE(reddish(off.pixel(11, 11)));
    EXPECT_FALSE(reddish(on.pixel(11, 11)));
}

}  // namespace

int main(int argc, char** argv) {
    // Qt needs the application object before the first widget or pixmap, and the tests create
    // both, so it is built before they run and outlives them.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
