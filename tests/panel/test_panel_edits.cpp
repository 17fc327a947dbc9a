// Boundary edits in B-frame B with real widgets and synthetic mouse strokes:
// a Pen stroke and a Drag move change exactly the edited boundary's row of
// the active curve set, a flattened view's edit is stored unflattened, an
// edit that does not fit the set is refused and logged, the interpolation
// marks go to the edited boundary, and the plot's own editor-type changes
// reach the corrector box without coming back.

#include "phantom_host.h"

#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/FrameBrowser.h"
#include "window/ScanStore.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"
#include "ui_StrataViewForm.h"

#include "qorvex/core/curve_editing.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qorvex::ArrayPtr;
using qorvex::NdArray;

// The three sizes differ, so a mix-up of axes shows as a wrong shape or index. Curve arrays are
// kFrames by kAscans and are read flat as f * kAscans + a.
constexpr std::int64_t kFrames = 12, kRows = 96, kAscans = 64;
constexpr int kFrame = 4;  // 1-based; row 3 of the curve arrays

// ---- synthetic pointer input on a plot view

QPoint pixelOf(qorvex::plot::PlotView* view, QPointF data) { return view->mapFromData(data).toPoint(); }

// The event goes to the viewport, where a scroll-area view takes its mouse input. sendEvent
// delivers synchronously, so the handlers have run by the time this returns and the event can live
// on the stack.
void sendMouse(qorvex::plot::PlotView* view, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QWidget* port = view->viewport();
    QMouseEvent event(type, QPointF(at), port->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(port, &event);
}

// A left-button stroke through `points` (data coordinates): press at the
// first, moves through the rest, release at the last.
void stroke(qorvex::plot::PlotView* view, const std::vector<QPointF>& points) {
    // `points` must not be empty, because front() and back() are read unconditionally. One point
    // gives a press and a release with no move between them.
    sendMouse(view, QEvent::MouseButtonPress, pixelOf(view, points.front()), Qt::LeftButton, Qt::LeftButton);
    // A move names no changed button but lists the left one as held; the release below does the
    // reverse. This is how Qt reports a drag, and without the held button a move would look like
    // plain hovering.
    for (std::size_t i = 1; i < points.size(); ++i)
        sendMouse(view, QEvent::MouseMove, pixelOf(view, points[i]), Qt::NoButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, pixelOf(view, points.back()), Qt::LeftButton, Qt::NoButton);
}

// The boundary a press at `data` edits: the plot's choice, worked out the
// same way from what it shows.
int pressedBoundary(qorvex::host::CurveEditorPlot* plot, qorvex::plot::PlotView* view, QPointF data) {
    std::vector<qorvex::curve_editing::Curve> frame;
    // The copies keep the plot's order, so the index returned below is a plot curve index, which
    // the tests compare with keyIndex().
    for (const auto& c : plot->curves()) frame.emplace_back(c.begin(), c.end());
    // The point goes through the same whole-pixel rounding as a sent press and then back to data
    // coordinates. Using `data` directly could pick another boundary where two lie less than a
    // pixel apart.
    const QPointF at = view->mapToData(QPointF(pixelOf(view, data)));
    return qorvex::curve_editing::nearestCurve(frame, {}, {at.x(), at.y()});
}

std::vector<double> values(const ArrayPtr& a) { return a->toVector<double>(); }
std::vector<double> rowOf(const ArrayPtr& a, std::int64_t f) { return a->take(0, f)->toVector<double>(); }

// ---- the panel's log lines

QtMessageHandler previousHandler = nullptr;
// Points at the list of the live WarningCapture and does not own it. While it is null, captureLog
// passes messages on to the previous handler.
QStringList* capturedLog = nullptr;

// Takes only warnings of the panel's own category and keeps them out of the normal output. Other
// categories, and other severities of the same category, go on to the handler that was installed
// before.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (capturedLog && type == QtWarningMsg &&
        QLatin1String(context.category) == QLatin1String("qorvex_ext_strataview.StrataPanel.StrataPanel"))
        capturedLog->append(text);
    else if (previousHandler) previousHandler(type, context, text);
}

// Captures for as long as the object lives. Only one may exist at a time: a second would save
// captureLog itself as the previous handler, and a forwarded message would then call itself
// endlessly.
class WarningCapture {
public:
    WarningCapture() {
        // The target is set before the handler goes in, and the destructor takes the handler out
        // before clearing the target. No message can therefore reach the handler while it is
        // installed without a list.
        capturedLog = &lines;
        previousHandler = qInstallMessageHandler(captureLog);
    }
    ~WarningCapture() {
        qInstallMessageHandler(previousHandler);
        capturedLog = nullptr;
    }
    QStringList lines;
};

// ---- fixture: the panel on screen over a phantom in a stand-in window

struct Redraw {
    // One call of the panel's redraw observer: the name of the redraw and the parts it was asked
    // to update. The observer's third argument is not kept.
    QString kind;
    UpdateUIItems items;
};

// Gives each test a fresh phantom, host and panel. A test first sets any host state it needs and
// then calls draw(), because the curves, the view range and the redraw recording are only ready
// after that.
class PanelEdits : public ::testing::Test {
protected:
    void SetUp() override {
        phantom = makePhantom(kFrames, kRows, kAscans);
        // The host gets a clone of the curves, so edits go to the host's set and not to the one
        // the phantom holds.
        host = hostShowing(phantom, phantom.curves->clone(), kFrame);
        host->state.octFlat = phantom.oct;
        panel = std::make_unique<StrataPanel>(host);
        panel->resize(1400, 900);
        panel->show();
        // Strokes are mapped through the view's real geometry, so the window has to be on screen
        // first. A fatal failure here makes the test framework skip the test body, but TearDown
        // still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    void TearDown() override {
        // The panel goes first, then the wait lets worker threads finish, so that a job started by
        // one test does not run on into the next.
        panel.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return qorvex::workers::liveJobThreads() == 0; }, 10000));
    }

    // Draws the set and fits B-frame B's view, then starts recording redraws.
    void draw() {
        // Removing the observer keeps the drawing below out of the record, also when draw() is
        // called a second time.
        panel->setRedrawObserver({});
        panel->onTabChanged(true);
        QApplication::processEvents();
        // Fitting the range decides where a data point lies in pixels. Events are processed before
        // it, so that it fits the drawn curves, and after it, so that later pixel conversions use
        // the settled range.
        panel->bframes().widgets().plotB->viewBox()->autoRange();
        QApplication::processEvents();
        redraws.clear();
        // The callback writes to this fixture's list. That holds because TearDown destroys the
        // panel while the fixture's members still exist.
        panel->setRedrawObserver([this](const QString& kind, const UpdateUIItems& items, bool) {
            redraws.push_back({kind, items});
        });
    }

    // Goes through the combo box, as a user would, and relies on the panel to pass the choice on
    // to the plot's editor type.
    void useCorrector(const char* type) { panel->sideForm().comboBox_corrector->setCurrentText(QString::fromLatin1(type)); }
    qorvex::plot::PlotView* viewB() const { return panel->bframes().widgets().viewB; }
    // These are the values as displayed. In a flattened view they include the flattening offset,
    // so they can differ from the stored row.
    const QVector<double>& shown(int idx) const { return panel->bframes().widgets().plotB->curves()[idx]; }
    // A key's position in the active set is also used as the curve index in both plots and in the
    // edit signals.
    int keyIndex(const char* key) const { return host->state.active->indexOf(QString::fromLatin1(key)); }

    // Every boundary's array and values, to compare after an edit.
    std::vector<std::pair<ArrayPtr, std::vector<double>>> snapshot() const {
        // Pointers and values are both kept: the pointer shows whether a boundary's array was
        // replaced, and the values allow the rows of a replaced array to be compared.
        std::vector<std::pair<ArrayPtr, std::vector<double>>> out;
        for (const auto& [key, a] : host->state.active->curves) out.emplace_back(a, values(a));
        return out;
    }
    // Asserts that nothing but row kFrame - 1 of boundary `edited` differs
    // from `before` (edited < 0: nothing at all).
    void expectOnlyRowChanged(const std::vector<std::pair<ArrayPtr, std::vector<double>>>& before, int edited) {
        // A fatal failure only leaves this helper, not the calling test. It is needed because the
        // loop indexes both lists by the same number.
        ASSERT_EQ(host->state.active->curves.size(), before.size());
        for (std::size_t b = 0; b < before.size(); ++b) {
            const ArrayPtr& now = host->state.active->curves[b].second;
            // A negative `edited` matches no index, so each boundary then takes the identity
            // check. That check is stricter than comparing numbers: a new array with equal values
            // also fails.
            if (static_cast<int>(b) != edited) {
                EXPECT_EQ(now, before[b].first) << "boundary " << b << " was replaced";
                continue;
            }
            EXPECT_EQ(now->dtype(), qorvex::DType::Float64);
            const std::vector<double> v = values(now);
            for (std::int64_t f = 0; f < kFrames; ++f) {
                // The edited row is left to the caller, who knows what it should hold. With kFrame
                // = 4 this skips f = 3, flat cells 192 to 255; the rest must match exactly, with
                // no tolerance for rounding.
                if (f == kFrame - 1) continue;
                for (std::int64_t a = 0; a < kAscans; ++a) {
                    const auto i = static_cast<std::size_t>(f * kAscans + a);
                    EXPECT_EQ(v[i], before[b].second[i]) << "frame " << f << " A-scan " << a;
                }
            }
        }
    }

    strataview::phantom::Phantom phantom;
    std::shared_ptr<FakeHost> host;
    std::unique_ptr<StrataPanel> panel;
    std::vector<Redraw> redraws;
};

// ---- Pen strokes, plain and flattened

struct OffsetCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool flattened;
    int offsetKind;  // 0 none, 1 the number 5, 2 one offset per frame and A-scan
};

class PenStroke : public PanelEdits, public ::testing::WithParamInterface<OffsetCase> {};

// The plot delivers the curve in displayed coordinates, and the stored row must be that curve
// minus the offset of the same frame. `offsetRow` holds the offset expected to be removed and
// stays zero where none applies.
TEST_P(PenStroke, ChangesExactlyTheEditedRowStoredUnflattened) {
    const OffsetCase& c = GetParam();
    std::vector<double> offsetRow(kAscans, 0.0);
    if (c.offsetKind == 1) {
        host->state.active->flatten_offset = NdArray::full<double>({1}, 5.0);
        std::fill(offsetRow.begin(), offsetRow.end(), 5.0);
    } else if (c.offsetKind == 2) {
        std::vector<double> o;
        // The offset varies along both axes, so taking the wrong row cannot pass unnoticed. At
        // A-scan 0, row 3 gives 21 % 9 = 3, while row 2 gives 14 % 9 = 5.
        for (std::int64_t f = 0; f < kFrames; ++f)
            for (std::int64_t a = 0; a < kAscans; ++a) o.push_back(double((f * 7 + a) % 9));
        host->state.active->flatten_offset = NdArray::fromVector<double>({kFrames, kAscans}, o);
        offsetRow = rowOf(host->state.active->flatten_offset, kFrame - 1);
    }
    host->state.flattened = c.flattened;
    // The unflattened case still has an offset of 5 in the set. Expecting zeros here checks that
    // an offset which is present but not in use is not subtracted.
    if (!c.flattened) std::fill(offsetRow.begin(), offsetRow.end(), 0.0);
    draw();
    useCorrector("Pen");

    const int idx = keyIndex("INLOPL");
    const double y0 = shown(idx)[10];
    // Makes sure the press really picks this boundary. If a neighbour were nearer, the stroke
    // would edit that one and the later failures would be misleading.
    ASSERT_EQ(pressedBoundary(panel->bframes().widgets().plotB, viewB(), QPointF(10, y0)), idx);
    const auto before = snapshot();
    QSignalSpy curveSpy(panel->bframes().widgets().plotB, &qorvex::host::CurveEditorPlot::sigCurveChanged);

    stroke(viewB(), {QPointF(10, y0), QPointF(20, y0 + 4), QPointF(30, y0 + 4)});

    ASSERT_EQ(curveSpy.count(), 1);
    EXPECT_EQ(curveSpy[0][0].toInt(), idx);
    const auto delivered = curveSpy[0][1].value<QVector<double>>();
    ASSERT_EQ(delivered.size(), kAscans);
    // A-scan 25 lies on the level part of the stroke, between 20 and 30, and must differ from the
    // old displayed value, which is the stored value plus the offset. Without this, a stroke that
    // changed nothing would satisfy the comparisons below.
    EXPECT_NE(delivered[25], rowOf(before[static_cast<std::size_t>(idx)].first, kFrame - 1)[25] + offsetRow[25]);
    expectOnlyRowChanged(before, idx);
    const std::vector<double> stored = rowOf(host->state.active->curves[static_cast<std::size_t>(idx)].second, kFrame - 1);
    for (int a = 0; a < kAscans; ++a) EXPECT_DOUBLE_EQ(stored[a], delivered[a] - offsetRow[a]) << a;

    // The slab box's own change handling (the edited boundary becomes the
    // selected slab) redraws first, then the edit's redraw.
    ASSERT_EQ(redraws.size(), 2u);
    EXPECT_EQ(redraws.back().kind, "_refreshGUI");
    EXPECT_EQ(redraws.back().items,
              (UpdateUIItems{.bframeA_curve = true, .enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true}));
    EXPECT_EQ(panel->form().comboBox_enfaceA_Slab->currentText(), "5.INLOPL");
    // B-frame A, redrawn from the stored set, shows what was drawn in B-frame B.
    const QVector<double>& inA = panel->bframes().widgets().plotA->curves()[idx];
    // The offset was subtracted for storing and added again for display, so a tiny rounding
    // difference is allowed.
    for (int a = 0; a < kAscans; ++a) EXPECT_NEAR(inA[a], delivered[a], 1e-9) << a;
}

INSTANTIATE_TEST_SUITE_P(Views, PenStroke,
                         ::testing::Values(OffsetCase{"NotFlattened", false, 1}, OffsetCase{"FlattenedByANumber", true, 1},
                                           OffsetCase{"FlattenedPerFrame", true, 2},
                                           OffsetCase{"FlattenedWithoutOffset", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelEdits, ADragMoveChangesTheRowAroundThePressOnly) {
    draw();
    useCorrector("Drag");
    const int idx = keyIndex("RPEBM");
    const double y0 = shown(idx)[32];
    ASSERT_EQ(pressedBoundary(panel->bframes().widgets().plotB, viewB(), QPointF(32, y0)), idx);
    const auto before = snapshot();
    const std::vector<double> oldRow = rowOf(before[static_cast<std::size_t>(idx)].first, kFrame - 1);

    // The pointer stays on A-scan 32 and moves only in depth, so changes to other A-scans come
    // from the drag's radius and not from the path.
    stroke(viewB(), {QPointF(32, y0), QPointF(32, y0 + 3), QPointF(32, y0 + 6)});

    expectOnlyRowChanged(before, idx);
    const std::vector<double> row = rowOf(host->state.active->curves[static_cast<std::size_t>(idx)].second, kFrame - 1);
    const int radius = panel->bframes().widgets().plotB->dragRadius();
    // The pressed A-scan must follow most of the 6 rows moved. Beyond the radius the row must be
    // bit for bit the same: with a radius of 10, that would be A-scans 0 to 22 and 42 to 63.
    EXPECT_GT(row[32], oldRow[32] + 4.0);
    for (int a = 0; a < kAscans; ++a)
        if (std::abs(a - 32) >= radius) {
            EXPECT_EQ(row[a], oldRow[a]) << a;
        }
    EXPECT_EQ(std::vector<double>(shown(idx).begin(), shown(idx).end()), row);
}

// ---- refusals

TEST_F(PanelEdits, AnEditTheActiveSetCannotHoldIsRefusedAndLogged) {
    draw();
    useCorrector("Pen");
    // The window's set changed under the drawn frame: it now has 2 frames.
    auto shorter = std::make_shared<qorvex::CurveSet>(*host->state.active);
    // The set was copied first, so only the copy's entries are pointed at the two-row slices. The
    // edit needs row 3, which these arrays do not have, while the plot still shows the curves
    // drawn earlier.
    for (auto& [key, a] : shorter->curves) a = a->slice(0, 0, 2);
    host->state.active = shorter;
    const auto before = snapshot();
    const int idx = keyIndex("INLOPL");
    const double y0 = shown(idx)[10];
    QSignalSpy curveSpy(panel->bframes().widgets().plotB, &qorvex::host::CurveEditorPlot::sigCurveChanged);
    int marks = 0;
    QObject::connect(&panel->bframes(), &BFrameViews::boundaryEdited, [&](const QString&, int, double, double) { ++marks; });
    // Interpolation is on so that an accepted edit would leave a mark; the zero count below would
    // prove nothing otherwise.
    panel->aiRun().enableInterpolation = true;
    WarningCapture log;

    stroke(viewB(), {QPointF(10, y0), QPointF(30, y0 + 4)});

    // The plot still reports the finished stroke. The refusal happens afterwards, where the edit
    // would be stored.
    ASSERT_EQ(curveSpy.count(), 1);
    expectOnlyRowChanged(before, -1);
    EXPECT_TRUE(redraws.empty());
    EXPECT_EQ(panel->form().comboBox_enfaceA_Slab->currentText(), "1.ILM");
    EXPECT_EQ(marks, 0);  // a refused edit is not interpolated either
    // One stroke leads to two warnings: the first for the curve that was not stored, the second
    // for the edited range that came with it.
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_TRUE(log.lines[0].startsWith("Boundary edit not stored: frame 4")) << log.lines[0].toStdString();
    EXPECT_TRUE(log.lines[1].contains("its edit was not stored")) << log.lines[1].toStdString();
}

// Arguments for a direct call of the edit handler, plus whether the B-frame view is switched to
// the slow cut first.
struct RefusedCall {
    const char* name;
    int idx;
    int length;
    bool slow;
};

class RefusedEdits : public PanelEdits, public ::testing::WithParamInterface<RefusedCall> {};

TEST_P(RefusedEdits, ChangeNothing) {
    const RefusedCall& c = GetParam();
    draw();
    if (c.slow) panel->form().pushButton_bframe_type->click();
    // Switching the cut may redraw, and only redraws caused by the refused call should count.
    redraws.clear();
    const auto before = snapshot();
    WarningCapture log;
    // The handler is called directly, so bad indexes and lengths can be tried without a stroke. No
    // range report follows, which is why one warning is expected here and not two.
    panel->bframes()._on_SegData_Edited(c.idx, QVector<double>(c.length, 40.0));
    expectOnlyRowChanged(before, -1);
    EXPECT_TRUE(redraws.empty());
    EXPECT_EQ(panel->form().comboBox_enfaceA_Slab->currentText(), "1.ILM");
    EXPECT_EQ(log.lines.size(), 1);
}

// The one-value case checks that a single number is not spread over the whole row.
INSTANTIATE_TEST_SUITE_P(Calls, RefusedEdits,
                         ::testing::Values(RefusedCall{"BoundaryPastTheEnd", 14, kAscans, false},
                                           RefusedCall{"ShortCurve", 5, kAscans - 1, false},
                                           RefusedCall{"OneValue", 5, 1, false},
                                           RefusedCall{"SlowCut", 5, kAscans, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelEdits, NoEditingInTheSlowCut) {
    draw();
    useCorrector("Pen");
    panel->form().pushButton_bframe_type->click();
    // The view now shows another cut, so the range fitted in draw() no longer applies. The stroke
    // below stays at positions 5 to 9, under the 12 frames.
    panel->bframes().widgets().plotB->viewBox()->autoRange();
    QApplication::processEvents();
    const auto before = snapshot();
    QSignalSpy curveSpy(panel->bframes().widgets().plotB, &qorvex::host::CurveEditorPlot::sigCurveChanged);
    const double y0 = shown(keyIndex("INLOPL"))[5];
    stroke(viewB(), {QPointF(5, y0), QPointF(9, y0 + 4)});
    // Here the plot itself must stay silent, whereas RefusedEdits checks that the handler turns
    // down a curve that does reach it.
    EXPECT_EQ(curveSpy.count(), 0);
    expectOnlyRowChanged(before, -1);
}

// ---- slab selection and interpolation marks

TEST_F(PanelEdits, AHiddenBoundaryIsStillWrittenAndKeepsTheSlabSelection) {
    draw();
    panel->sideForm().checkBox_inlopl->setChecked(false);
    redraws.clear();
    std::vector<std::tuple<QString, int, double, double>> marks;
    QObject::connect(&panel->bframes(), &BFrameViews::boundaryEdited,
                     [&](const QString& key, int frame, double a0, double a1) { marks.emplace_back(key, frame, a0, a1); });
    panel->aiRun().enableInterpolation = true;
    const int idx = keyIndex("INLOPL");
    const auto before = snapshot();
    QVector<double> curve(kAscans, 33.0);
    panel->bframes()._on_SegData_Edited(idx, curve);
    // The order matters: a range counts only after a stored edit, and it uses that edit up. The
    // second range therefore has nothing to belong to and must leave no mark.
    panel->bframes()._on_CurveEdit_range_changed(idx, {2.0, 9.0});
    panel->bframes()._on_CurveEdit_range_changed(idx, {3.0, 4.0});  // a range without a stored edit
    expectOnlyRowChanged(before, idx);
    EXPECT_EQ(rowOf(host->state.active->curves[static_cast<std::size_t>(idx)].second, kFrame - 1),
              std::vector<double>(kAscans, 33.0));
    EXPECT_EQ(panel->form().comboBox_enfaceA_Slab->currentText(), "1.ILM");
    // The marks go to the edited boundary, not to the one the slab box shows.
    ASSERT_EQ(marks.size(), 1u);
    // The frame in the signal is 0-based, so frame 4 is reported as 3.
    EXPECT_EQ(marks[0], std::make_tuple(QStringLiteral("INLOPL"), kFrame - 1, 2.0, 9.0));
}

TEST_F(PanelEdits, InterpolationMarksFollowAStrokeOnlyWhileSwitchedOn) {
    draw();
    useCorrector("Pen");
    std::vector<std::tuple<QString, int, double, double>> marks;
    QObject::connect(&panel->bframes(), &BFrameViews::boundaryEdited,
                     [&](const QString& key, int frame, double a0, double a1) { marks.emplace_back(key, frame, a0, a1); });
    const int idx = keyIndex("OPLONL");
    double y0 = shown(idx)[12];
    ASSERT_EQ(pressedBoundary(panel->bframes().widgets().plotB, viewB(), QPointF(12, y0)), idx);
    stroke(viewB(), {QPointF(12, y0), QPointF(18, y0 + 2)});
    EXPECT_TRUE(marks.empty());

    panel->aiRun().enableInterpolation = true;
    QSignalSpy rangeSpy(panel->bframes().widgets().plotB, &qorvex::host::CurveEditorPlot::sigControlPointChanged);
    // Read again because the first stroke changed this boundary; an old height could miss the
    // curve.
    y0 = shown(idx)[40];
    stroke(viewB(), {QPointF(40, y0), QPointF(50, y0 - 2)});
    ASSERT_EQ(rangeSpy.count(), 1);
    const auto bounds = rangeSpy[0][1].value<QPair<double, double>>();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0], std::make_tuple(QStringLiteral("OPLONL"), kFrame - 1, bounds.first, bounds.second));
    // The range runs from the press to the release, both included. Whole numbers are expected even
    // though the pointer landed on rounded pixels.
    EXPECT_EQ(bounds.first, 40.0);
    EXPECT_EQ(bounds.second, 50.0);
}

// The key-frame marks a stroke leaves: every A-scan the plot corrected,
// the last one included, and no other cell.
struct MarkedStroke {
    const char* corrector;
    const char* key;
    int pressAscan;
    std::vector<QPointF> moves;  // (A-scan, rows below the boundary at the press)
};

class StrokeMarks : public PanelEdits, public ::testing::WithParamInterface<MarkedStroke> {};

TEST_P(StrokeMarks, CoverEveryCorrectedAscan) {
    const MarkedStroke& c = GetParam();
    draw();
    // Switches interpolation on through its button, where the other tests set the flag directly,
    // so the button's wiring is covered too.
    QTest::mouseClick(panel->sideForm().pushButton_Switch_Interp, Qt::LeftButton);
    ASSERT_TRUE(panel->aiRun().enableInterpolation);
    useCorrector(c.corrector);
    const int idx = keyIndex(c.key);
    const double y0 = shown(idx)[c.pressAscan];
    ASSERT_EQ(pressedBoundary(panel->bframes().widgets().plotB, viewB(), QPointF(c.pressAscan, y0)), idx);
    QSignalSpy rangeSpy(panel->bframes().widgets().plotB, &qorvex::host::CurveEditorPlot::sigControlPointChanged);
    std::vector<QPointF> points{QPointF(c.pressAscan, y0)};
    // Moves are relative in depth but absolute in A-scan: with y0 = 30, the move (45, 2) becomes
    // the point (45, 32).
    for (const QPointF& m : c.moves) points.emplace_back(m.x(), y0 + m.y());

    stroke(viewB(), points);

    ASSERT_EQ(rangeSpy.count(), 1);
    const auto bounds = rangeSpy[0][1].value<QPair<double, double>>();
    ASSERT_TRUE(panel->aiRun().interp_key_curve_ranges);
    const ArrayPtr marks = panel->aiRun().interp_key_curve_ranges->at(QString::fromLatin1(c.key));
    ASSERT_EQ(marks->shape(), (qorvex::Shape{kFrames, kAscans}));
    const std::vector<double> m = values(marks);
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (std::int64_t a = 0; a < kAscans; ++a) {
            // Both ends count as corrected. For bounds 40 and 50, flat cells 232 to 242 of the
            // marks hold 1, eleven in all, and the others hold 0.
            const bool corrected = f == kFrame - 1 && a >= bounds.first && a <= bounds.second;
            EXPECT_EQ(m[static_cast<std::size_t>(f * kAscans + a)], corrected ? 1.0 : 0.0) << "frame " << f << " A-scan " << a;
        }
    // Rules out an empty or reversed range. The drag case needs a width although its pointer never
    // leaves A-scan 32.
    EXPECT_LT(bounds.first, bounds.second);
}

// The ELM stroke runs right to left, from 20 to 10, so its bounds must still come out in rising
// order.
INSTANTIATE_TEST_SUITE_P(Correctors, StrokeMarks,
                         ::testing::Values(MarkedStroke{"Pen", "OPLONL", 40, {QPointF(45, 2), QPointF(50, 3)}},
                                           MarkedStroke{"Pen", "ELM", 20, {QPointF(14, -2), QPointF(10, -3)}},
                                           MarkedStroke{"Drag", "RPEBM", 32, {QPointF(32, 3), QPointF(32, 6)}}),
                         [](const auto& info) {
                             return std::string(info.param.corrector) + "_" + info.param.key;
                         });

// ---- editor type from the plot's own menu

TEST_F(PanelEdits, ThePlotsEditorTypeReachesTheCorrectorWithoutAnEcho) {
    useCorrector("Pen");
    ASSERT_EQ(panel->bframes().widgets().plotB->editorType(), "Pen");
    // Emitting the signal by hand leaves the plot's own type at Pen. If the box passed its change
    // back, the plot would switch to Drag, and the check two lines down would show it.
    emit panel->bframes().widgets().plotB->sigCurveEditorTypeChanged(QStringLiteral("drag"));
    EXPECT_EQ(panel->sideForm().comboBox_corrector->currentText(), "Drag");
    EXPECT_EQ(panel->bframes().widgets().plotB->editorType(), "Pen");  // not set again from the box
    // Signals must be live again after the update, or later choices by the user would no longer
    // reach the plot.
    EXPECT_FALSE(panel->sideForm().comboBox_corrector->signalsBlocked());
    emit panel->bframes().widgets().plotB->sigCurveEditorTypeChanged(QStringLiteral("None"));
    EXPECT_EQ(panel->sideForm().comboBox_corrector->currentText(), "None");
    // A type the box does not offer leaves the current choice alone.
    emit panel->bframes().widgets().plotB->sigCurveEditorTypeChanged(QStringLiteral("lasso"));
    EXPECT_EQ(panel->sideForm().comboBox_corrector->currentText(), "None");
}

// ---- in the main window: the edit lands in the window's active set

TEST(PanelEditInMainWindow, APenStrokeLandsInTheWindowsActiveCurveSet) {
    strataview::phantom::PhantomOptions o;
    o.frames = kFrames;
    o.rows = kRows;
    o.ascans = kAscans;
    const auto phantom = strataview::phantom::make_phantom(o);
    StrataView window;
    window.resize(1500, 1000);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The panel may not exist as soon as the window shows, so the test waits for it before
    // casting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.strataPanel() != nullptr; }, 10000));
    auto* panel = qobject_cast<StrataPanel*>(window.strataPanel());
    ASSERT_TRUE(panel);
    window.store().install(window.scan().withVolumes({.oct = phantom.oct, .resetFlattening = true}).withCurveSet(phantom.curves->clone()));
    // The range comes before the value because a spin box clamps what it is given to its current
    // limits.
    window.ui()->spinBox_frameIdx->setRange(1, kFrames);
    window.ui()->spinBox_frameIdx->setValue(kFrame);
    panel->onTabChanged(true);
    QApplication::processEvents();
    panel->bframes().widgets().plotB->viewBox()->autoRange();
    QApplication::processEvents();
    panel->sideForm().comboBox_corrector->setCurrentText(QStringLiteral("Pen"));

    const qorvex::CurveSetPtr active = window.scan().gCurve_data;
    ASSERT_TRUE(active);
    const QString storeKey = window.scan().view.curveKey();
    // The dictionary and the scan must share one set object; the checks after the stroke rely on
    // this to find the edit through either.
    ASSERT_EQ(window.scan().curve_data_dict->get(storeKey), active);
    const int idx = active->indexOf(QStringLiteral("ELM"));
    const ArrayPtr old = active->curves[static_cast<std::size_t>(idx)].second;
    const double y0 = panel->bframes().widgets().plotB->curves()[idx][20];
    ASSERT_EQ(pressedBoundary(panel->bframes().widgets().plotB, panel->bframes().widgets().viewB, QPointF(20, y0)), idx);
    const quint64 generation = window.scan().generation;

    stroke(panel->bframes().widgets().viewB, {QPointF(20, y0), QPointF(26, y0 + 3)});

    // The edit swaps one array inside the existing set. The set object and the scan's generation
    // stay the same, so the stroke does not count as a newly installed scan.
    EXPECT_EQ(window.scan().gCurve_data, active);
    EXPECT_EQ(window.scan().generation, generation);
    const ArrayPtr now = window.scan().curve_data_dict->get(storeKey)->curve(QStringLiteral("ELM"));
    // A new array takes the place of the old one. `old` therefore keeps the values from before the
    // stroke and can serve as the reference below.
    EXPECT_NE(now, old);
    EXPECT_EQ(rowOf(now, kFrame - 1), std::vector<double>(panel->bframes().widgets().plotB->curves()[idx].begin(),
                                                          panel->bframes().widgets().plotB->curves()[idx].end()));
    EXPECT_NE(rowOf(now, kFrame - 1), rowOf(old, kFrame - 1));
    EXPECT_EQ(rowOf(now, kFrame - 2), rowOf(old, kFrame - 2));
}

// ---- in the main window: a Ctrl release inside the panel ends Ctrl-browsing

TEST(PanelKeysInMainWindow, ACtrlReleaseInThePanelEndsTheWindowsCtrlBrowsing) {
    StrataView window;
    window.resize(1500, 1000);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.strataPanel() != nullptr; }, 10000));
    auto* panel = qobject_cast<StrataPanel*>(window.strataPanel());
    ASSERT_TRUE(panel);
    window.ui()->spinBox_frameIdx->setRange(1, 50);
    window.ui()->spinBox_frameIdx->setValue(10);

    window.frames().setKeyboardModifiers([] { return Qt::KeyboardModifiers(Qt::ControlModifier); });  // Ctrl held
    window.frames()._scheduleBrowseRefresh();  // Ctrl-browsing under way
    // Releases on a toolbar button travel up to the panel.
    QTest::keyRelease(panel->form().pushButton_bframe_type, Qt::Key_Down);  // an arrow stays in the panel
    // The Down release moves from frame 10 to 11 and must not end the browsing; only the Ctrl
    // release does that.
    EXPECT_EQ(window.ui()->spinBox_frameIdx->value(), 11);
    EXPECT_TRUE(window.frames()._frame_browse_ctrl_active());
    QTest::keyRelease(panel->form().pushButton_bframe_type, Qt::Key_Control);
    EXPECT_FALSE(window.frames()._frame_browse_ctrl_active());
}

}  // namespace

// The tests build widgets, which need a QApplication, so it is created here before they run and
// outlives them all.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
