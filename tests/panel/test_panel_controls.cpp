// The panel's interaction handlers on real widgets (offscreen) with a
// phantom in a stand-in main window: arrow keys, boundary visibility and
// style, the corrector, colour-map picks, the colour-bar windows, B-frame B's
// fast and slow types, pointer read-outs and the en-face indicator.

#include "phantom_host.h"

#include "StrataPanel/HostReads.h"
#include "StrataPanel/StrataPanel.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/color_button.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/render/bframe_pixels.h"
#include "qorvex/workers/job_runner.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using qorvex::ArrayPtr;
using qorvex::NdArray;

// The three axes differ in length on purpose of the checks below: a slow cut must come out as 96
// rows by 12 frames, so a swapped axis shows up in the shape alone.
constexpr std::int64_t kFrames = 12, kRows = 96, kAscans = 64;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One call as the panel's redraw observer reports it. The kind is the name of the reporting
// method, either the direct "_refreshGUI" or the queued "request_bframe_refresh", which the tests
// count separately.
struct Redraw {
    QString kind;
    // Compared as a whole. A test names only the flags it expects, and the others keep their
    // defaults, so an extra redraw fails the comparison just as an absent one does.
    UpdateUIItems items;
};

// Records the main window's key releases that get past the panel.
class KeyRecorder : public QWidget {
public:
    // Kept in order of arrival, because the Ctrl and Meta test compares the sequence and not just
    // the set of keys.
    std::vector<int> released;

protected:
    // Qt hands a key event that a child ignores to its parent widget. The panel is a child of this
    // window, so whatever lands here is a release the panel did not accept.
    void keyReleaseEvent(QKeyEvent* event) override { released.push_back(event->key()); }
};

// Shared fixture: it builds a panel on a fake host showing the phantom, records the panel's
// redraws, and gives the tests short access to the side form, the boundary rows and the curve
// indexes.
class PanelControls : public ::testing::Test {
protected:
    // The host starts on frame 4, counted from 1, with the OCTA box already checked when the panel
    // is built. Many expected values rest on that frame: one Down gives 5, and the image drawn is
    // slice 3.
    void SetUp() override {
        phantom = makePhantom(kFrames, kRows, kAscans, true);
        host = hostShowing(phantom, phantom.curves, 4);
        host->octaBox->setChecked(true);
        window = std::make_unique<KeyRecorder>();
        panel = new StrataPanel(host);
        panel->setParent(window.get());
        panel->onTabChanged();
        // Installed last, after onTabChanged has done the first drawing, so the list is empty when
        // a test body begins and a count of 1 means one redraw caused by the test.
        panel->setRedrawObserver([this](const QString& kind, const UpdateUIItems& items, bool) {
            redraws.push_back({kind, items});
        });
    }

    // The en-face view at one display pixel per frame and per A-scan (the
    // redraw sets the scales of the phantom's own square display).
    // A square of 100 frames and A-scans: one display unit each.
    void unitScales() {
        // Writes the fields directly and so lasts only until the next redraw puts its own scales
        // back. Call it after any step that redraws, such as the switch to the slow type.
        panel->enface()._enface_display_side = 100;
        panel->enface()._enface_frame_scale = 1.0;
        panel->enface()._enface_ascan_scale = 1.0;
    }

    // Destroying the window also destroys the panel, while the host and phantom it uses are still
    // alive. Then up to 10 seconds are allowed for background job threads to end, so that none
    // runs on into the next test.
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return qorvex::workers::liveJobThreads() == 0; }, 10000));
    }

    // Returns copies in recording order, filtered by exact kind. The result is a snapshot: call it
    // again after further actions.
    std::vector<Redraw> redrawsOf(const QString& kind) const {
        std::vector<Redraw> out;
        for (const Redraw& r : redraws)
            if (r.kind == kind) out.push_back(r);
        return out;
    }
    std::vector<Redraw> refreshes() const { return redrawsOf(QStringLiteral("_refreshGUI")); }
    std::vector<Redraw> requests() const { return redrawsOf(QStringLiteral("request_bframe_refresh")); }

    Ui_StrataSideControlPanel& side() { return panel->sideForm(); }
    // The lookup result is dereferenced without a check, so the key must name a boundary the panel
    // has a row for.
    const BoundaryUi& boundary(const char* key) { return *panel->boundaries().boundaryUi(QString::fromLatin1(key)); }
    // The position in the phantom's curve set is also the index of that boundary's curve item in
    // both B-frame plots, which is how the tests find a line by key.
    int boundaryIndex(const char* key) const { return phantom.curves->indexOf(QString::fromLatin1(key)); }

    strataview::phantom::Phantom phantom;
    std::shared_ptr<FakeHost> host;
    std::unique_ptr<KeyRecorder> window;
    StrataPanel* panel = nullptr;  // owned by window
    std::vector<Redraw> redraws;
};

// ---- keyboard frame stepping

struct KeyCase {
    // A start frame within 1 to 100, the value of the step box, and the frame expected afterwards.
    // The step applies to Left and Right; Up and Down move by one whatever it says.
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    int frame, step, expected;
};

class KeyStepping : public PanelControls, public ::testing::WithParamInterface<KeyCase> {};

// Sends only key releases, with no press before them, so the stepping has to hang on the release
// event.
TEST_P(KeyStepping, ReleasesStepTheFrameAndStopAtThePanel) {
    const KeyCase& c = GetParam();
    host->frame->setRange(1, 100);
    host->frame->setValue(c.frame);
    side().spinBox_Interp_step->setValue(c.step);
    QSignalSpy changed(host->frame.get(), &QSpinBox::valueChanged);
    // With a modifier given, QTest also sends the release of that modifier key after the main key.
    // That extra Ctrl release is the one the loop below lets through.
    QTest::keyRelease(panel, static_cast<Qt::Key>(c.key), c.modifiers);
    EXPECT_EQ(host->frame->value(), c.expected);
    // The spin box signals only a real change, so a step stopped at either end, a zero step or an
    // unrelated key must give no signal, and a clamped step still gives exactly one.
    EXPECT_EQ(changed.count(), c.expected != c.frame ? 1 : 0);
    // Only the release of the Ctrl modifier itself travels on.
    for (int key : window->released) EXPECT_EQ(key, Qt::Key_Control) << "the release went on to the main window";
}

// Right from 98 with step 5 would reach 103 and stops at 100; Left from 3 would reach -2 and stops
// at 1. The step of 5 in the Up and Down cases shows that they ignore it, as 50 goes to 51 or 49.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyStepping,
    ::testing::Values(KeyCase{"Down", Qt::Key_Down, Qt::NoModifier, 50, 5, 51},
                      KeyCase{"Up", Qt::Key_Up, Qt::NoModifier, 50, 5, 49},
                      KeyCase{"DownAtTheLastFrame", Qt::Key_Down, Qt::NoModifier, 100, 5, 100},
                      KeyCase{"UpAtTheFirstFrame", Qt::Key_Up, Qt::NoModifier, 1, 5, 1},
                      KeyCase{"RightToTheEnd", Qt::Key_Right, Qt::NoModifier, 98, 5, 100},
                      KeyCase{"LeftToTheStart", Qt::Key_Left, Qt::NoModifier, 3, 5, 1},
                      KeyCase{"RightStepZero", Qt::Key_Right, Qt::NoModifier, 40, 0, 40},
                      KeyCase{"CtrlDownStillSteps", Qt::Key_Down, Qt::ControlModifier, 40, 5, 41},
                      KeyCase{"OtherKey", Qt::Key_A, Qt::NoModifier, 40, 5, 40},
                      KeyCase{"Escape", Qt::Key_Escape, Qt::NoModifier, 40, 5, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// Counterpart of the stepping test: the panel has to let these two keys pass, so that the window
// around it learns that the modifier was let go.
TEST_F(PanelControls, CtrlAndMetaReleasesTravelOnToTheMainWindow) {
    QTest::keyRelease(panel, Qt::Key_Control, Qt::NoModifier);
    QTest::keyRelease(panel, Qt::Key_Meta, Qt::NoModifier);
    QTest::keyRelease(panel, Qt::Key_Down, Qt::ControlModifier);
    // The last Ctrl release is the modifier of Ctrl+Down; the Down stays in the panel.
    EXPECT_EQ(window->released, (std::vector<int>{Qt::Key_Control, Qt::Key_Meta, Qt::Key_Control}));
    // The Ctrl+Down release still stepped the frame once, from the fixture's 4 to 5.
    EXPECT_EQ(host->frame->value(), 5);
}

// ---- boundary visibility and style

TEST_F(PanelControls, TheAllBoundariesBoxSetsEveryBoxWithOneRedraw) {
    // Watches one box's own signal. It has to stay silent while the common box changes the row,
    // since each box signalling for itself would run the single-boundary handler and bring a
    // redraw per boundary.
    QSignalSpy boxChanges(boundary("ILM").visible, &QCheckBox::stateChanged);
    side().checkBox_all->setChecked(false);
    for (const BoundaryUi& b : panel->boundaries().rows()) EXPECT_FALSE(b.visible->isChecked()) << b.key.toStdString();
    EXPECT_EQ(boxChanges.count(), 0);
    ASSERT_EQ(refreshes().size(), 1u);  // not one per boundary
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true}));
    // The slab list holds only visible boundaries, so it is empty now and has all 14 entries once
    // the boxes are checked again.
    EXPECT_EQ(panel->form().comboBox_enfaceA_Slab->count(), 0);
    // The blocking is temporary. A box left blocked would look right but ignore later clicks.
    for (const BoundaryUi& b : panel->boundaries().rows()) EXPECT_FALSE(b.visible->signalsBlocked());
    // An index without a curve item is skipped; each item that does exist has to be hidden.
    for (int i = 0; i < 14; ++i)
        if (auto* line = panel->bframes().widgets().plotB->curveItem(i)) {
            EXPECT_FALSE(line->isVisible()) << i;
        }

    redraws.clear();
    // Blocking also keeps the next line's check from running the handler and recording a redraw of
    // its own, so the one counted below belongs to the common box.
    boundary("ILM").visible->blockSignals(true);  // unblocked afterwards, whatever it was
    boundary("ILM").visible->setChecked(true);
    side().checkBox_all->setChecked(true);
    for (const BoundaryUi& b : panel->boundaries().rows()) EXPECT_TRUE(b.visible->isChecked());
    EXPECT_FALSE(boundary("ILM").visible->signalsBlocked());
    EXPECT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(panel->form().comboBox_enfaceA_Slab->count(), 14);
}

// The flag slabMoves tells whether hiding the boundary changes the slab choice. That in turn
// decides both the expected combo text and the three en-face redraw flags.
struct VisibilityCase {
    const char* name;
    const char* enfaceMode;
    const char* hidden;
    bool slabMoves;
};

class BoundaryVisibility : public PanelControls, public ::testing::WithParamInterface<VisibilityCase> {};

// Hides one boundary. The two curve flags are expected in each case, while the en-face images,
// which cost more to redraw, are expected only when the slab they show has changed.
TEST_P(BoundaryVisibility, RedrawsTheEnfaceOnlyWhenTheSlabSelectionMoves) {
    const VisibilityCase& c = GetParam();
    // Set as a plain field, which triggers no redraw, so the single refresh counted below comes
    // from the check box.
    panel->enface()._enface_mode = QString::fromLatin1(c.enfaceMode);
    const QString slabBefore = panel->form().comboBox_enfaceA_Slab->currentText();
    // The cases depend on ILM being the current slab: it is what makes hiding ILM differ from
    // hiding another boundary.
    ASSERT_EQ(slabBefore, "1.ILM");
    boundary(c.hidden).visible->setChecked(false);
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true, .enfaceA_img = c.slabMoves,
                                                   .enfaceA_interp = c.slabMoves, .enfaceB_img = c.slabMoves}));
    // When the selected entry goes, the choice falls to the first one, PVD. In the oct case ILM is
    // hidden too, yet the text stays at ILM because the slab choice is left alone outside layer
    // mode.
    EXPECT_EQ(panel->form().comboBox_enfaceA_Slab->currentText(), c.slabMoves ? "0.PVD" : slabBefore);
    const auto* line = panel->bframes().widgets().plotB->curveItem(boundaryIndex(c.hidden));
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->isVisible());
    // A different boundary in the other plot serves as the control: hiding one line must leave the
    // rest shown.
    EXPECT_TRUE(panel->bframes().widgets().plotA->curveItem(boundaryIndex("RPEBM"))->isVisible());
}

// Pairs the two conditions, layer mode and the selected boundary. Only the case that meets both
// moves the slab; each of the others fails at least one of them.
INSTANTIATE_TEST_SUITE_P(Boxes, BoundaryVisibility,
                         ::testing::Values(VisibilityCase{"LayerModeSelectedBoundary", "layer", "ILM", true},
                                           VisibilityCase{"LayerModeOtherBoundary", "layer", "NFLGCL", false},
                                           VisibilityCase{"OctModeSelectedBoundary", "oct", "ILM", false},
                                           VisibilityCase{"OctaModeOtherBoundary", "octa", "EZ", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rebuilding the slab list when a boundary returns must not reset the user's choice, and so the
// en-face images need no redraw.
TEST_F(PanelControls, ShowingAHiddenBoundaryKeepsTheSlabSelection) {
    boundary("EZ").visible->setChecked(false);
    redraws.clear();
    boundary("EZ").visible->setChecked(true);
    EXPECT_EQ(panel->form().comboBox_enfaceA_Slab->currentText(), "1.ILM");
    // The entry returns to its place in boundary order, index 8 to match its number, and is not
    // appended at the end.
    EXPECT_EQ(panel->form().comboBox_enfaceA_Slab->findText("8.EZ"), 8);
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true}));
}

// Checks that a colour or line choice is passed on to the pens of both B-frame plots, with one
// curve redraw for each change.
TEST_F(PanelControls, StyleChoicesReachTheCurvePlots) {
    const int ilm = boundaryIndex("ILM");
    boundary("ILM").color->setColor(QColor(1, 2, 3), true);
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true}));
    for (auto* plot : {panel->bframes().widgets().plotA, panel->bframes().widgets().plotB})
        EXPECT_EQ(plot->curveItem(ilm)->pen().color(), QColor(1, 2, 3));

    redraws.clear();
    QComboBox* line = boundary("ILM").line;
    // The start style has to be solid, index 1, for the next step to be a real change: a combo box
    // emits nothing when its current index is set again.
    ASSERT_EQ(panel->bframes().widgets().plotB->curveItem(ilm)->pen().style(), Qt::SolidLine);
    line->setCurrentIndex(0);
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true}));
    EXPECT_EQ(panel->bframes().widgets().plotB->curveItem(ilm)->pen().style(), Qt::DashLine);
    EXPECT_EQ(panel->bframes().widgets().plotA->curveItem(ilm)->pen().style(), Qt::DashLine);
    line->setCurrentIndex(1);
    EXPECT_EQ(panel->bframes().widgets().plotB->curveItem(ilm)->pen().style(), Qt::SolidLine);
}

class Corrector : public PanelControls, public ::testing::WithParamInterface<const char*> {};

// Runs once for each corrector type. Only B-frame B can be edited, so plot A must stay at None
// whatever is chosen, and the choice alone redraws nothing.
TEST_P(Corrector, TheChoiceReachesBFrameBsPlotUnchanged) {
    const QString type = QString::fromLatin1(GetParam());
    // Starts from a type other than the one under test, because setting a combo box to its current
    // text emits nothing and the check would then pass without the handler running.
    const QString before = type == "Drag" ? QStringLiteral("Pen") : QStringLiteral("Drag");
    side().comboBox_corrector->setCurrentText(before);
    ASSERT_EQ(panel->bframes().widgets().plotB->editorType(), before);
    side().comboBox_corrector->setCurrentText(type);
    EXPECT_EQ(panel->bframes().widgets().plotB->editorType(), type);
    EXPECT_EQ(panel->bframes().widgets().plotA->editorType(), "None");
    EXPECT_TRUE(redraws.empty());
}

INSTANTIATE_TEST_SUITE_P(Types, Corrector, ::testing::Values("Pen", "Drag", "None"));

// ---- the interpolation switch after a reset

QImage iconImage(const QIcon& icon) { return icon.pixmap(QSize(21, 21)).toImage(); }

// Puts the switch into its ON look by hand, without starting an interpolation, and then expects
// reset_state to bring back the flag, texts, icons and enabled states together.
TEST_F(PanelControls, AResetShowsTheInterpolationSwitchOffAgain) {
    auto& cp = side();
    panel->aiRun().enableInterpolation = true;
    cp.pushButton_Switch_Interp->setText(QStringLiteral("Interpolation: ON"));
    cp.pushButton_Switch_Interp->setIcon(*StrataPanel::getIcon(QStringLiteral("ON")));
    cp.pushButton_Restart_Interp->setEnabled(true);
    cp.pushButton_Restart_Interp->setIcon(*StrataPanel::getIcon(QStringLiteral("run")));
    cp.spinBox_Interp_step->setEnabled(false);

    panel->reset_state();

    EXPECT_FALSE(panel->aiRun().enableInterpolation);
    EXPECT_EQ(cp.pushButton_Switch_Interp->text(), "Interpolation: OFF");
    // QIcon has no equality operator, so both icons are rendered to images of the same size and
    // compared pixel by pixel.
    EXPECT_EQ(iconImage(cp.pushButton_Switch_Interp->icon()), iconImage(*StrataPanel::getIcon(QStringLiteral("OFF"))));
    EXPECT_FALSE(cp.pushButton_Restart_Interp->isEnabled());
    EXPECT_EQ(iconImage(cp.pushButton_Restart_Interp->icon()),
              iconImage(*StrataPanel::getIcon(QStringLiteral("run-disabled"))));
    EXPECT_TRUE(cp.spinBox_Interp_step->isEnabled());
}

// ---- colour maps

QtMessageHandler previousHandler = nullptr;
// Points at the lines of the living LogCapture and is null at other times. It is global because Qt
// takes a plain function as message handler, which cannot carry an object.
QStringList* capturedLog = nullptr;

// Keeps messages of the panel's own logging category as the type number, a space and the text, and
// hands the rest to the handler that was there before. QtInfoMsg is 4, so an info line starts with
// "4 ".
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (capturedLog && QLatin1String(context.category) == QLatin1String("qorvex_ext_strataview.StrataPanel.StrataPanel"))
        capturedLog->append(QStringLiteral("%1 %2").arg(type).arg(text));
    else if (previousHandler) previousHandler(type, context, text);
}

// Captures the panel's log lines while alive.
class LogCapture {
public:
    // Only one capture may be alive at a time, since the target list and the previous handler are
    // single globals. The list is set before the handler that writes to it is installed.
    LogCapture() {
        capturedLog = &lines;
        previousHandler = qInstallMessageHandler(captureLog);
    }
    // Undone in the reverse order: the old handler is back in place before the pointer to the
    // lines is cleared.
    ~LogCapture() {
        qInstallMessageHandler(previousHandler);
        capturedLog = nullptr;
    }
    QStringList lines;
};

// Picks through the bar's menu as a user would. The ASSERT needs a void function and leaves only
// this helper, so the caller goes on after a failure here and its own checks still run.
void pickMap(qorvex::plot::ColorBar* bar, const char* name) {
    ASSERT_TRUE(bar->colorMapMenu()->pick(bar->colorMapMenu()->actionFor(QString::fromLatin1(name))));
}

TEST_F(PanelControls, AColourMapPickOnBFrameBsBarLogsAndRedrawsNothing) {
    // Created after SetUp, so lines logged while the panel was built do not count towards the
    // single one expected.
    LogCapture log;
    pickMap(panel->bframes().widgets().barB, "turbo");
    EXPECT_TRUE(redraws.empty());
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0], QStringLiteral("%1 BFrame A: turbo").arg(QtInfoMsg));
    EXPECT_EQ(panel->bframes().widgets().barB->colorMap()->name(), "turbo");
}

// The overlay's colours are worked into its image, so a new map needs new pixels and not just a
// new bar.
TEST_F(PanelControls, AColourMapPickOnBFrameAsBarRedrawsTheOverlay) {
    const ArrayPtr before = panel->bframes().widgets().octaA->image();
    pickMap(panel->bframes().widgets().barA, "grey");
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.bframeA_octa = true}));
    // Compares the array pointers and not the pixel values: the redraw has to have set a new
    // array.
    EXPECT_NE(panel->bframes().widgets().octaA->image(), before);
}

// The oct case comes first, while the list is still empty, so the one refresh counted afterwards
// can only come from the pick made in layer mode.
TEST_F(PanelControls, AColourMapPickOnTheEnfaceBarRedrawsThe3DViewOnlyInLayerMode) {
    panel->enface()._enface_mode = QStringLiteral("oct");
    pickMap(panel->enface().widgets().colorBar, "grey");
    EXPECT_TRUE(redraws.empty());
    panel->enface()._enface_mode = QStringLiteral("layer");
    pickMap(panel->enface().widgets().colorBar, "turbo");
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.enfaceB_img = true}));
}

// ---- colour-bar windows

struct WindowCase {
    // Low and high are the start values and changeLow says which spin box then receives the value.
    // A request count of 2 marks the cases in which the new value had to be corrected.
    const char* name;
    bool bframeA;  // else B-frame B's pair
    double low, high;  // start values
    bool changeLow;
    double value;
    double expectedLow, expectedHigh;
    std::size_t requests;
};

class ColourWindows : public PanelControls, public ::testing::WithParamInterface<WindowCase> {};

// Checks that low stays at least 0.01 below high. The box just changed is the one that gives way,
// and its partner keeps its value.
TEST_P(ColourWindows, KeepThePairApartAndRequestTheirImages) {
    const WindowCase& c = GetParam();
    QDoubleSpinBox* low = c.bframeA ? panel->form().doubleSpinBox_bframeA_cmbar_low : panel->form().doubleSpinBox_bframeB_cmbar_low;
    QDoubleSpinBox* high = c.bframeA ? panel->form().doubleSpinBox_bframeA_cmbar_high : panel->form().doubleSpinBox_bframeB_cmbar_high;
    {
        // Without the blockers the start values would record requests and be corrected themselves:
        // the pair 0.1 and 0.01 is out of order on purpose. The scope ends before the tested
        // change, so that one does signal.
        const QSignalBlocker bl(low), bh(high);
        low->setValue(c.low);
        high->setValue(c.high);
    }
    (c.changeLow ? low : high)->setValue(c.value);
    EXPECT_DOUBLE_EQ(low->value(), c.expectedLow);
    EXPECT_DOUBLE_EQ(high->value(), c.expectedHigh);
    // A correction sets the same spin box again, which runs the handler a second time, so a
    // corrected value gives two requests and a value in order gives one.
    ASSERT_EQ(requests().size(), c.requests);
    // The pixel work goes to the background worker: nothing is drawn at once.
    for (const Redraw& r : refreshes()) EXPECT_EQ(r.items, UpdateUIItems{});
    // Frame A's pair belongs to its OCTA overlay. Frame B's pair belongs to the grey OCT image,
    // which both B-frames show, so it asks for both.
    const UpdateUIItems expected = c.bframeA ? UpdateUIItems{.bframeA_octa = true}
                                             : UpdateUIItems{.bframeA_oct = true, .bframeB_oct = true};
    for (const Redraw& r : requests()) EXPECT_EQ(r.items, expected);
}

// Low set to 0.6 against a high of 0.6 becomes 0.59; high set to 0.3 under a low of 0.45 becomes
// 0.46. The other two corrected cases end exactly on the limits, 0.0 and 1.0.
INSTANTIATE_TEST_SUITE_P(
    Spins, ColourWindows,
    ::testing::Values(WindowCase{"ALowMeetsHigh", true, 0.2, 0.6, true, 0.6, 0.59, 0.6, 2},
                      WindowCase{"BHighBelowLow", false, 0.45, 0.9, false, 0.3, 0.45, 0.46, 2},
                      WindowCase{"BLowAboveHigh", false, 0.1, 0.01, true, 0.5, 0.0, 0.01, 2},
                      WindowCase{"AHighMeetsLow", true, 0.99, 1.0, false, 0.99, 0.99, 1.0, 2},
                      WindowCase{"AInOrder", true, 0.2, 0.8, true, 0.25, 0.25, 0.8, 1},
                      WindowCase{"BInOrder", false, 0.2, 0.8, false, 0.7, 0.2, 0.7, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the drawn pixels with the same rendering steps called directly, which shows that the
// spin box values themselves reach the image.
TEST_F(PanelControls, TheBFrameBWindowIsWhatTheNextBFrameDrawUses) {
    panel->form().doubleSpinBox_bframeB_cmbar_high->setValue(0.5);
    panel->form().doubleSpinBox_bframeB_cmbar_low->setValue(0.2);
    // The spin boxes only ask for a redraw through the worker. This direct call draws at once, so
    // the image can be read on the next lines without waiting.
    panel->_refreshGUI({.bframeA_oct = true});
    const auto window = qorvex::render::contrastWindow(*phantom.oct, std::array<double, 2>{0.0, 1.0}, 0.2, 0.5);
    // Slice 3 counts from 0 and is the host's frame 4. Frame A is checked although the window is
    // set in frame B's boxes, because both OCT images share it.
    const ArrayPtr expected = qorvex::render::grayImage(*qorvex::render::frameSlice(phantom.oct, 3), window);
    EXPECT_EQ(panel->bframes().widgets().octA->image()->toVector<int>(), expected->toVector<int>());
}

// Same rule of 0.01 as for the B-frame windows, but here each run of the handler refreshes
// directly and does not go through a request.
TEST_F(PanelControls, TheEnfaceWindowKeepsItsPairApartAndRedrawsTheEnface) {
    panel->form().doubleSpinBox_enfaceA_cmbar_high->setValue(0.4);
    redraws.clear();
    panel->form().doubleSpinBox_enfaceA_cmbar_low->setValue(0.4);
    EXPECT_DOUBLE_EQ(panel->form().doubleSpinBox_enfaceA_cmbar_low->value(), 0.39);
    ASSERT_EQ(refreshes().size(), 2u);  // the corrected value's own run, then the outer one
    for (const Redraw& r : refreshes()) EXPECT_EQ(r.items, (UpdateUIItems{.enfaceA_img = true, .enfaceB_img = true}));
    // The levels are the two box values on a scale of 0 to 255: 0.39 gives 99.45 and 0.4 gives
    // 102.
    EXPECT_EQ(panel->enface()._enface_display_levels(), (std::vector<double>{0.39 * 255.0, 0.4 * 255.0}));

    panel->enface()._enface_mode = QStringLiteral("oct");
    redraws.clear();
    // A high of 0.8 is well above the low of 0.39, so nothing is corrected and one run is
    // expected. Outside layer mode the second en-face image stays untouched.
    panel->form().doubleSpinBox_enfaceA_cmbar_high->setValue(0.8);
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.enfaceA_img = true}));
}

// ---- B-frame B type and layout

TEST_F(PanelControls, FastToSlowAndBackLeavesTheCorrectorAtNone) {
    side().comboBox_corrector->setCurrentText(QStringLiteral("Pen"));
    // This mode and the index of 100000 are set to values the switch has to change, so that the
    // checks for "auto" and for the last A-scan mean something.
    panel->bframes().widgets().plotB->setCurveSelectionMode(QStringLiteral("locked"));
    panel->bframes()._bframe_b_slow_idx = 100000;
    QMenu* menu = panel->bframes().widgets().plotB->menu();
    // Three actions foreign to the plot show that the switch goes by the text prefix: one has it,
    // one has other text and one has none. All start checked, so any unchecking is visible.
    QAction* foreign = menu->addAction(QStringLiteral("correction: something else"));
    QAction* plain = menu->addAction(QStringLiteral("Something"));
    QAction* blank = menu->addAction(QString());
    for (QAction* a : {foreign, plain, blank}) {
        a->setCheckable(true);
        a->setChecked(true);
    }

    panel->form().pushButton_bframe_type->click();
    EXPECT_EQ(panel->bframes().bframe_b_type, "Slow");
    EXPECT_EQ(panel->form().pushButton_bframe_type->toolTip(), "Change to Fast Scan View");
    EXPECT_EQ(side().comboBox_corrector->currentText(), "None");
    EXPECT_FALSE(side().comboBox_corrector->isEnabled());
    EXPECT_EQ(panel->bframes().widgets().plotB->editorType(), "None");
    EXPECT_FALSE(panel->bframes().widgets().plotB->editorMenuEnabled());
    EXPECT_EQ(panel->bframes().widgets().plotB->curveSelectionMode(), "auto");
    // The index of 100000 is clipped to the last A-scan, 63, before the cut is drawn.
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, kAscans - 1);
    for (QAction* a : menu->actions()) {
        // Only actions with one of the two prefixes are subject to the switch; the rest of the
        // menu is checked separately below.
        if (!a->text().startsWith("Corrector:") && !a->text().startsWith("correction:")) continue;
        EXPECT_FALSE(a->isVisible()) << a->text().toStdString();
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        // The plot's own correction modes get their checks back from its
        // selection-mode change; every other prefixed action stays unchecked.
        if (!panel->bframes().widgets().plotB->correctionModeActions().values().contains(a)) {
            EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
        }
    }
    // Actions without the prefix keep all three states, including the one with an empty text.
    for (QAction* a : {plain, blank}) EXPECT_TRUE(a->isVisible() && a->isEnabled() && a->isChecked());
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.bframeB_oct = true, .bframeA_octa = true, .bframeB_curve = true,
                                                   .enfaceA_indicators = true}));

    panel->form().pushButton_bframe_type->click();
    EXPECT_EQ(panel->bframes().bframe_b_type, "Fast");
    EXPECT_EQ(panel->form().pushButton_bframe_type->toolTip(), "Change to Slow Scan View");
    EXPECT_EQ(side().comboBox_corrector->currentText(), "None");
    EXPECT_TRUE(side().comboBox_corrector->isEnabled());
    EXPECT_EQ(panel->bframes().widgets().plotB->editorType(), "None");
    EXPECT_TRUE(panel->bframes().widgets().plotB->editorMenuEnabled());
    // Read again after the switch back. These are the actions the plot itself knows by mode name,
    // which is what separates them from the foreign action carrying the same prefix.
    const auto modes = panel->bframes().widgets().plotB->correctionModeActions();
    for (QAction* a : menu->actions()) {
        if (a->text().startsWith("Corrector:")) {
            EXPECT_TRUE(a->isVisible() && a->isEnabled()) << a->text().toStdString();
        }
        if (a->text().startsWith("correction:")) {
            EXPECT_TRUE(a->isVisible()) << a->text().toStdString();
        }
    }
    for (QAction* a : modes) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(foreign->isEnabled());  // not a correction mode of the plot: stays as Slow left it
    EXPECT_TRUE(modes.value("free")->isChecked());  // the plot's own sync ran
    // The list was not cleared between the clicks, so 2 means one refresh for each change of type.
    EXPECT_EQ(refreshes().size(), 2u);
}

// The slow view cuts across frames at one A-scan. Index 20 lies within 0 to 63, so the clamp
// leaves it as it is.
TEST_F(PanelControls, TheSlowCutShowsOneValuePerFrameAtTheClampedColumn) {
    panel->bframes()._bframe_b_slow_idx = 20;
    panel->form().pushButton_bframe_type->click();
    const ArrayPtr image = panel->bframes().widgets().octB->image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->shape(), (qorvex::Shape{kRows, kFrames}));
    const auto& curves = panel->bframes().widgets().plotB->curves();
    ASSERT_EQ(curves.size(), 14);
    const int rpe = boundaryIndex("RPEBM");
    // A boundary is stored as frames by A-scans. Taking index 20 on axis 1 gives its depth in each
    // of the 12 frames, and the drawn curve must hold exactly those values.
    const auto column = phantom.curves->curves[static_cast<std::size_t>(rpe)].second->take(1, 20)->toVector<double>();
    EXPECT_EQ(std::vector<double>(curves[rpe].begin(), curves[rpe].end()), column);
}

// The tool tip names the layout the next click will give and not the present one, so it reads
// "Horizontal" while the docks are vertical. Moving docks needs no redraw.
TEST_F(PanelControls, TheLayoutToggleAlternatesTheDocks) {
    panel->docks().onChangeBframeLayout();
    EXPECT_TRUE(panel->docks()._bframe_docks_vertical);
    EXPECT_EQ(panel->form().pushButton_layoutdirection->toolTip(), "Change to Horizontal Layout");
    panel->docks().onChangeBframeLayout();
    EXPECT_FALSE(panel->docks()._bframe_docks_vertical);
    EXPECT_EQ(panel->form().pushButton_layoutdirection->toolTip(), "Change to Vertical Layout");
    EXPECT_TRUE(redraws.empty());
}

// ---- pointer read-outs

struct ReadoutCase {
    // An empty position stands for a pointer that is not over the view. The two texts are the
    // expected contents of the position and pixel fields.
    const char* name;
    std::optional<QPointF> pos;
    QString position, pixel;
};

class Readouts : public PanelControls, public ::testing::WithParamInterface<ReadoutCase> {};

// A 6 x 12 image whose pixel (row r, column c) holds 100 r + c.
ArrayPtr numberedImage() {
    std::vector<std::int32_t> v;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 12; ++c) v.push_back(100 * r + c);
    return NdArray::fromVector<std::int32_t>({6, 12}, v);
}

TEST_P(Readouts, ShowThePositionAndThePixelUnderIt) {
    const ReadoutCase& c = GetParam();
    panel->bframes().widgets().octA->setImage(numberedImage());
    // Both fields start with old text, so a handler that merely leaves them alone when there is
    // nothing to show fails the test.
    host->mousePos->setText(QStringLiteral("stale"));
    host->pixelValue->setText(QStringLiteral("stale"));
    panel->bframes().onBframeAMousePos(c.pos);
    EXPECT_EQ(host->mousePos->text(), c.position);
    EXPECT_EQ(host->pixelValue->text(), c.pixel);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, Readouts,
    ::testing::Values(ReadoutCase{"Inside", QPointF(10.5, 3.5), "B-Frame A: 10x, 4y", "index: 410"},
                      ReadoutCase{"HalfwayPastTheLastColumn", QPointF(11.5, 2.5), "B-Frame A: 12x, 2y", "index: "},
                      ReadoutCase{"RightOfTheImage", QPointF(12.0, 1.0), "B-Frame A: 12x, 1y", "index: "},
                      ReadoutCase{"AboveTheImage", QPointF(3.0, -1.0), "B-Frame A: 3x, -1y", "index: "},
                      ReadoutCase{"NoPosition", std::nullopt, "x , y ", "index: "},
                      ReadoutCase{"NaN", QPointF(kNaN, 3.0), "x , y ", "index: "},
                      ReadoutCase{"Huge", QPointF(3.0, 1e300), "x , y ", "index: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The position text and the pixel value may come from different coordinates: the first from the
// native position when one is given, the second from the place in the displayed image.
TEST_F(PanelControls, ANativePositionIsShownAndThePixelComesFromTheImagePosition) {
    std::vector<std::uint8_t> v(20 * 50);
    // The vector starts filled with zeros, so 77 can only be read at row 13, column 40, where
    // (40.2, 12.9) rounds to.
    v[13 * 50 + 40] = 77;
    panel->enface().widgets().image->setImage(NdArray::fromVector<std::uint8_t>({20, 50}, v));
    strata_panel::_update_mouse_status(host.get(), QStringLiteral("Enface"), panel->enface().widgets().image, QPointF(40.2, 12.9), QPoint(3, 7));
    EXPECT_EQ(host->mousePos->text(), "Enface: 3x, 7y");
    EXPECT_EQ(host->pixelValue->text(), "index: 77");

    // Both from the display pixel under the pointer, (40, 13): A-scan 10 and
    // frame 6 of a 64-unit square.
    panel->enface()._enface_display_side = 64;
    panel->enface()._enface_ascan_scale = 4.0;
    panel->enface()._enface_frame_scale = 2.0;
    panel->enface().onEnfaceMousePos(QPointF(40.2, 12.9));
    EXPECT_EQ(host->mousePos->text(), "Enface: 10x, 6y");
    EXPECT_EQ(host->pixelValue->text(), "index: 77");
    // Leaving the plot gives the same empty texts as a position that cannot be shown.
    strata_panel::onPlotHoverLeft(host.get());
    EXPECT_EQ(host->mousePos->text(), "x , y ");
    EXPECT_EQ(host->pixelValue->text(), "index: ");
}

// Sends a real mouse event through the view, so the chain from viewport to scene to handler to
// host labels is covered, which the direct handler calls above leave out.
TEST_F(PanelControls, PointerMovesOverTheViewReachTheStatusBar) {
    window->resize(1400, 900);
    window->show();
    // The window must be on screen and laid out before any mapping, since the view's size and
    // range decide which pixel belongs to a data point.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    panel->resize(window->size());
    QApplication::processEvents();
    panel->bframes().widgets().plotA->viewBox()->autoRange();
    QApplication::processEvents();
    qorvex::plot::PlotView* view = panel->bframes().widgets().viewA;
    const QPoint at = view->mapFromData(QPointF(20.0, 30.0)).toPoint();
    QMouseEvent move(QEvent::MouseMove, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    const ArrayPtr image = panel->bframes().widgets().octA->image();
    // The target was rounded to a whole viewport pixel, so the data point is mapped back from that
    // pixel. Expecting exactly (20, 30) would depend on the zoom.
    const QPointF data = view->mapToData(at);
    const int x = static_cast<int>(std::nearbyint(data.x())), y = static_cast<int>(std::nearbyint(data.y()));
    EXPECT_EQ(host->mousePos->text(), QStringLiteral("B-Frame A: %1x, %2y").arg(x).arg(y));
    // The array is indexed row first, so y comes before x.
    EXPECT_EQ(host->pixelValue->text(), QStringLiteral("index: %1").arg(image->at<std::uint8_t>({y, x})));
}

// In the slow type a pointer position in B is a frame and one in A is an A-scan. With Ctrl or Meta
// held, hovering in one view therefore moves what the other shows.
TEST_F(PanelControls, CtrlHoverInTheSlowTypeMovesTheCutAndTheFrame) {
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int reads = 0;
    // Replaces the reading of the real keyboard, so the test chooses the modifiers, and counts how
    // often they are asked for.
    panel->bframes().setKeyboardModifiersSource([&] {
        ++reads;
        return modifiers;
    });
    panel->bframes()._bframe_b_slow_idx = 5;

    // Fast: Ctrl changes nothing but the read-outs.
    modifiers = Qt::ControlModifier;
    panel->bframes().onBframeBMousePos(QPointF(4.6, 10.0));
    panel->bframes().onBframeAMousePos(QPointF(20.4, 10.0));
    EXPECT_EQ(host->frame->value(), 4);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 5);
    EXPECT_TRUE(redraws.empty());
    EXPECT_EQ(reads, 0);  // the modifier state is not read in the fast type

    panel->form().pushButton_bframe_type->click();
    redraws.clear();
    // The same two moves without a modifier, now in the slow type, must still change nothing.
    modifiers = Qt::NoModifier;
    panel->bframes().onBframeBMousePos(QPointF(4.6, 10.0));
    panel->bframes().onBframeAMousePos(QPointF(20.4, 10.0));
    EXPECT_EQ(host->frame->value(), 4);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 5);

    // Meta counts as Ctrl here. Column 4.6 rounds to 5 counted from 0, which is frame 6; 20.4
    // rounds to A-scan 20, which stays counted from 0.
    modifiers = Qt::MetaModifier;
    panel->bframes().onBframeBMousePos(QPointF(4.6, 10.0));
    EXPECT_EQ(host->frame->value(), 6);  // column 5, 1-based
    panel->bframes().onBframeAMousePos(QPointF(20.4, 10.0));
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 20);
    // Exactly one refresh is recorded for the two moves, and its flags are those of the new cut.
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].items, (UpdateUIItems{.bframeB_oct = true, .bframeB_curve = true, .enfaceA_indicators = true}));
    // A position that is not a number leaves the cut where it was.
    panel->bframes().onBframeAMousePos(QPointF(kNaN, 10.0));
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 20);
}

// ---- en-face indicator and slow-scan index

struct IndicatorCase {
    // With direction 1 the point's x is the A-scan and its y the frame; with 0 the two are
    // swapped. The scales are display units per frame and per A-scan.
    const char* name;
    bool slow;
    int direction;
    double frameScale, ascanScale;
    QPointF indx;
    int expectedFrame, expectedSlow;
};

class Indicator : public PanelControls, public ::testing::WithParamInterface<IndicatorCase> {};

// The switch to slow comes first because its redraw replaces the scales and adjusts the index; the
// values set after it are the ones the indicator call sees.
TEST_P(Indicator, MovesTheFrameAndTheSlowCut) {
    const IndicatorCase& c = GetParam();
    // Wider than the phantom's 12 frames, so that the results come from the arithmetic and are not
    // cut short by the range.
    host->frame->setRange(1, 1000);
    if (c.slow) panel->form().pushButton_bframe_type->click();
    panel->bframes()._bframe_b_slow_idx = 7;
    panel->enface().indicatorDirection = c.direction;
    panel->enface()._enface_display_side = 1000;
    panel->enface()._enface_frame_scale = c.frameScale;
    panel->enface()._enface_ascan_scale = c.ascanScale;
    panel->enface().onIndicatorChanged(c.indx);
    EXPECT_EQ(host->frame->value(), c.expectedFrame);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, c.expectedSlow);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, Indicator,
    // The frame whose row holds the point: frame k's row runs from (k - 1)
    // to k times the frame scale, less half a display pixel.
    ::testing::Values(IndicatorCase{"FastScale2UpperHalf", false, 1, 2.0, 1.0, QPointF(30.0, 7.8), 5, 7},
                      IndicatorCase{"FastScale2LowerHalf", false, 1, 2.0, 1.0, QPointF(30.0, 9.2), 5, 7},
                      IndicatorCase{"FastScale2NextRow", false, 1, 2.0, 1.0, QPointF(30.0, 9.8), 6, 7},
                      IndicatorCase{"FastScale1", false, 1, 1.0, 1.0, QPointF(30.0, 7.4), 8, 7},
                      IndicatorCase{"SlowFirstAScan", true, 1, 1.0, 1.0, QPointF(0.4, 8.2), 9, 0},
                      IndicatorCase{"SlowPastTheLastAScan", true, 1, 1.0, 1.0, QPointF(300.0, 8.2), 9, kAscans - 1},
                      IndicatorCase{"SlowScaled", true, 1, 2.0, 4.0, QPointF(44.0, 17.0), 9, 10},
                      IndicatorCase{"Transposed", true, 0, 1.0, 1.0, QPointF(8.2, 30.0), 9, 29},
                      IndicatorCase{"NaNFrameChangesNothing", true, 1, 1.0, 1.0, QPointF(30.0, kNaN), 4, 7},
                      IndicatorCase{"NaNAScanChangesNothing", true, 1, 1.0, 1.0, QPointF(kNaN, 9.0), 4, 7},
                      IndicatorCase{"HugeFrameClamps", false, 1, 1.0, 1.0, QPointF(1.0, 1e300), 1000, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame change brings its own redraw, so a request for the new cut is needed only when the frame
// stays. Asking in both cases would draw B-frame B twice.
TEST_F(PanelControls, ANewCutOnTheSameFrameAsksForBFrameBOnce) {
    panel->form().pushButton_bframe_type->click();
    unitScales();
    panel->bframes()._bframe_b_slow_idx = 7;
    redraws.clear();
    panel->enface().onIndicatorChanged(QPointF(31.0, 3.2));  // frame 4 as before, A-scan 30
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 30);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].items, (UpdateUIItems{.bframeB_oct = true, .bframeB_curve = true, .enfaceA_indicators = true}));

    redraws.clear();
    // Set anew, since a redraw in between may have replaced the scales.
    unitScales();
    panel->enface().onIndicatorChanged(QPointF(21.0, 5.2));  // a new frame as well: the frame change redraws
    EXPECT_EQ(host->frame->value(), 6);
    EXPECT_TRUE(requests().empty());
    panel->enface().onIndicatorChanged(QPointF(21.0, 5.2));  // nothing new
    EXPECT_TRUE(requests().empty());
}

// In the fast type the x of 31 is ignored: the frame goes to 9, and the cut index of 7 is kept for
// a later switch to slow.
TEST_F(PanelControls, AFastIndicatorMoveChangesOnlyTheFrame) {
    unitScales();
    panel->bframes()._bframe_b_slow_idx = 7;
    panel->enface().onIndicatorChanged(QPointF(31.0, 8.2));
    EXPECT_EQ(host->frame->value(), 9);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 7);
    EXPECT_TRUE(requests().empty());
}

// During Ctrl browsing the host has its own refresh, so the frame is set with its signal blocked
// and that refresh is called once instead.
TEST_F(PanelControls, WhileCtrlBrowsingTheFrameIsSetQuietlyAndBrowsed) {
    host->state.ctrlBrowse = true;
    unitScales();
    QSignalSpy changed(host->frame.get(), &QSpinBox::valueChanged);
    panel->enface().onIndicatorChanged(QPointF(1.0, 7.2));
    EXPECT_EQ(host->frame->value(), 8);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(host->browseRefreshes, 1);
    // The block must be lifted again, or later frame changes would go unnoticed.
    EXPECT_FALSE(host->frame->signalsBlocked());
    // The same point gives the same frame, so no second browse refresh follows.
    panel->enface().onIndicatorChanged(QPointF(1.0, 7.2));
    EXPECT_EQ(host->browseRefreshes, 1);
}

// An equal index does nothing, and a second argument of false stores the index without drawing.
// The two refreshes at the end come from -5, clipped to 0, and 1000, clipped to 63.
TEST_F(PanelControls, SettingTheSlowIndexClipsAndRedrawsOnlyOnAChange) {
    panel->bframes()._bframe_b_slow_idx = 10;
    panel->bframes()._setSlowScanIdx(10);
    EXPECT_TRUE(redraws.empty());
    panel->bframes()._setSlowScanIdx(12, false);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 12);
    EXPECT_TRUE(redraws.empty());
    panel->bframes()._setSlowScanIdx(-5);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 0);
    panel->bframes()._setSlowScanIdx(1000);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, kAscans - 1);
    EXPECT_EQ(refreshes().size(), 2u);
}

// The sources are removed in order of precedence, the OCT volume before the curves, so each
// fallback is seen in turn: 64, then 512, then 1.
TEST_F(PanelControls, TheSlowAScanCountFallsBackToTheCurvesThenToOne) {
    EXPECT_EQ(strata_panel::slowAscanCount(host.get()), kAscans);
    host->state.oct.reset();
    host->state.active = qorvex::create_zero_curve(3, 10, 512);
    EXPECT_EQ(strata_panel::slowAscanCount(host.get()), 512);
    host->state.active.reset();
    EXPECT_EQ(strata_panel::slowAscanCount(host.get()), 1);
    panel->bframes()._bframe_b_slow_idx = 40;
    // With a count of 1 the only valid index is 0, so 40 is pulled down to it. A count of 0 would
    // leave no valid index at all.
    panel->bframes()._clamp_slow_scan_idx();
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 0);
}

// The slow line marks on the en-face view where the cut runs, which has no meaning in the fast
// type, so two items become three only after the switch.
TEST_F(PanelControls, TheSlowLineIsAnIndicatorItemOnlyInTheSlowType) {
    EXPECT_EQ(panel->enface()._enface_indicator_items().size(), 2u);
    panel->form().pushButton_bframe_type->click();
    panel->bframes()._bframe_b_slow_idx = 9;
    panel->enface()._enface_ascan_scale = 2.0;
    // The plot is 128 units wide, which is 64 A-scans at the scale of 2 set above. The line's
    // rectangle is read after the item list has been asked for with these values.
    panel->enface().widgets().plot->setPlotSize(QSizeF(128.0, 128.0));
    const auto items = panel->enface()._enface_indicator_items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2], panel->enface().widgets().slowScanLine);
    const QRectF line = panel->enface().widgets().slowScanLine->boundingRect();
    EXPECT_NEAR(line.center().x(), 20.0, 2.0);  // (9 + 1) x 2, a vertical line
    EXPECT_GT(line.height(), 100.0);
}

// Follows a real click through the view to the frame box, at two scales, so the mapping from
// display row to frame is tested together with the mouse handling.
TEST_F(PanelControls, AClickOnTheEnfaceViewMovesTheFrame) {
    host->frame->setRange(1, 100);
    panel->enface().widgets().plot->setPlotSize(QSizeF(100.0, 100.0));
    panel->enface().widgets().plot->plot();
    window->resize(1400, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    panel->resize(window->size());
    QApplication::processEvents();
    panel->enface().widgets().plot->viewBox()->autoRange();
    QApplication::processEvents();
    // Set after the window has been shown and its events processed, so that a redraw on showing
    // cannot replace it.
    panel->enface()._enface_display_side = 100;
    for (const auto& [scale, frameCoordinate] : {std::pair{1.0, 41.0}, std::pair{2.0, 61.0}}) {
        panel->enface()._enface_frame_scale = scale;
        qorvex::plot::PlotView* view = panel->enface().widgets().view;
        const QPoint at = view->mapFromData(QPointF(30.0, frameCoordinate)).toPoint();
        QSignalSpy moved(panel->enface().widgets().plot, &qorvex::host::IndicatorPlot::sigIndicatorChanged);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        // One click may move the indicator more than once. The last position is the one the frame
        // must agree with, so only that is read.
        ASSERT_GE(moved.count(), 1);
        const double y = moved.last()[0].toPointF().y();
        // Computed from the signalled y and not from the aimed coordinate, because the click lands
        // on a whole pixel. A y of exactly 61 at scale 2 would give floor(30.75) + 1 = 31.
        const int expected = static_cast<int>(std::floor((y + 0.5) / scale)) + 1;  // the frame whose row holds y
        EXPECT_EQ(host->frame->value(), expected) << "scale " << scale;
    }
}

}  // namespace

// The tests need their own main because a QApplication must exist before the first widget is made,
// and it has to live until all tests have run.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
