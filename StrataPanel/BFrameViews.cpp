// The B-frame views: construction, B-frame B's fast and slow views, the
// colour windows of the two bars, the slow-scan cut, pointer read-outs and
// Ctrl-hover moves, and the curves toggle of B-frame A.
//
// The two spin boxes of a bar hold the lower and upper fraction of its
// window. A lower fraction at or above the upper one is moved to just below
// it (upper - 0.01), an upper fraction at or below the lower one to just above
// it (lower + 0.01). The move runs the box's own handler once more, whose
// request the outer one supersedes.

#include "StrataPanel/BFrameViews.h"
#include "StrataPanel/HostReads.h"
#include "StrataPanel/PanelInteraction.h"
#include "StrataPanel/PlotParts.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"

#include "qorvex/core/guard.h"
#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/render/bframe_worker.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QSizePolicy>

#include <algorithm>

namespace {

// An icon that can't be found leaves the button with the one it had, while the tool tip changes
// regardless. The two can therefore differ, and the click still works.
void setButtonIcon(QPushButton* button, const QString& name, const QString& tip) {
    if (const auto icon = StrataPanel::getIcon(name)) button->setIcon(*icon);
    button->setToolTip(tip);
}



// With an upper fraction of 0.50, a lower one typed as 0.60 becomes 0.49. setValue emits
// valueChanged only when the value really changes, so the nested handler finds 0.49 below 0.50,
// leaves the box alone and the recursion ends there.
void keepBelow(QDoubleSpinBox* low, const QDoubleSpinBox* high) {
    if (low->value() >= high->value()) low->setValue(high->value() - 0.01);
}

// The mirror case: an upper fraction of 0.30 against a lower one of 0.40 becomes 0.41. Only the
// box being edited moves; the other bound stays where the user put it.
void keepAbove(QDoubleSpinBox* high, const QDoubleSpinBox* low) {
    if (high->value() <= low->value()) high->setValue(low->value() + 0.01);
}

}  // namespace

// Builds the widgets first and connects the form's controls last, so no spin box or button can
// call a handler before the bars, images and plots it works on exist. The boundary controls are
// kept by reference and the form's controls as plain pointers, so both must outlive this object.
BFrameViews::BFrameViews(BFrameControls controls, std::shared_ptr<PanelHost> host, const BoundaryControls& boundaries,
                         bool darkMenus, QWidget* parent)
    : QObject(parent), m_controls(controls), m_host(std::move(host)), m_boundaries(boundaries), m_parent(parent) {
    using qorvex::plot::ColorBar;
    using qorvex::plot::ImageItem;
    // Used for both bars. The slot holds the bar through a QPointer, because the bar belongs to
    // the widget tree and may be destroyed before this object; a pick arriving then is dropped.
    auto connectMenu = [this, darkMenus](ColorBar* bar) {
        connect(bar->colorMapMenu(), &qorvex::plot::ColorMapMenu::colorMapPicked, this,
                qorvex::Guard(lcStrataPanel, "onColormap_changed").slot([this, bar = QPointer<ColorBar>(bar)] {
                    if (bar) onColormap_changed(bar);
                }));
        bar->colorMapMenu()->setStyleSheet(colorMapMenuStyleSheet(darkMenus));
    };
    // B-frame A colour bar (the OCTA overlay's map).
    m_barA = strata_panel::makeBar(qorvex::host::angio_colormap());
    // Both bars share this policy. Keeping the size while hidden stops the layout from shifting
    // when a bar is hidden or shown again.
    QSizePolicy bframePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    bframePolicy.setHorizontalStretch(1);
    bframePolicy.setRetainSizeWhenHidden(true);
    m_barA->setSizePolicy(bframePolicy);
    connectMenu(m_barA);
    m_barHolderA = strata_panel::makeBarHolder(m_barA, 3000);
    // B-frame B colour bar (the OCT map of both B-frame views).
    m_barB = strata_panel::makeBar(qorvex::plot::ColorMap::named(QStringLiteral("CET-L1")));
    m_barB->setSizePolicy(bframePolicy);
    connectMenu(m_barB);
    m_barHolderB = strata_panel::makeBarHolder(m_barB, 3000);

    // B-frame A: OCT with the OCTA overlay above it; no editing here.
    m_viewA = strata_panel::makeView();
    m_octA = new ImageItem;
    m_octaA = new ImageItem;
    m_plotA = new qorvex::host::CurveEditorPlot(false, parent);
    strata_panel::shapePlot(m_plotA);
    m_viewA->setCentralItem(m_plotA);
    m_plotA->addItem(m_octA);
    m_plotA->addItem(m_octaA);
    connect(m_plotA, &qorvex::plot::PlotItem::sigMousePosChanged, this,
            qorvex::Guard(lcStrataPanel, "onBframeAMousePos").slot([this](std::optional<QPointF> pos) { onBframeAMousePos(pos); }));
    connect(m_plotA, &qorvex::plot::PlotItem::sigHoverLeft, this,
            qorvex::Guard(lcStrataPanel, "onPlotHoverLeft").slot([this] { strata_panel::onPlotHoverLeft(m_host.get()); }));
    // Bar A is tied to the overlay alone. The OCT image under it follows bar B, which is given the
    // OCT images of both views further down.
    m_barA->setImageItem(m_octaA);

    // B-frame B: where boundaries are edited.
    m_viewB = strata_panel::makeView();
    m_octB = new ImageItem;
    m_plotB = new qorvex::host::CurveEditorPlot(true, parent);
    strata_panel::shapePlot(m_plotB);
    // Only B-frame B reports edits. An edit arrives as two signals, the changed curve and the
    // range of its control points, and _stored_edit_idx links the first to the second.
    connect(m_plotB, &qorvex::host::CurveEditorPlot::sigCurveChanged, this,
            qorvex::Guard(lcStrataPanel, "_on_SegData_Edited").slot([this](int idx, QVector<double> curve) {
                _on_SegData_Edited(idx, std::move(curve));
            }));
    connect(m_plotB, &qorvex::host::CurveEditorPlot::sigControlPointChanged, this,
            qorvex::Guard(lcStrataPanel, "_on_CurveEdit_range_changed").slot([this](int idx, QPair<double, double> bounds) {
                _on_CurveEdit_range_changed(idx, bounds);
            }));
    connect(m_plotB, &qorvex::host::CurveEditorPlot::sigCurveEditorTypeChanged, this,
            qorvex::Guard(lcStrataPanel, "_on_CurveEditorType_Changed").slot([this](const QString& type) {
                _on_CurveEditorType_Changed(type);
            }));
    m_plotB->addItem(m_octB);
    connect(m_plotB, &qorvex::plot::PlotItem::sigMousePosChanged, this,
            qorvex::Guard(lcStrataPanel, "onBframeBMousePos").slot([this](std::optional<QPointF> pos) { onBframeBMousePos(pos); }));
    connect(m_plotB, &qorvex::plot::PlotItem::sigHoverLeft, this,
            qorvex::Guard(lcStrataPanel, "onPlotHoverLeft").slot([this] { strata_panel::onPlotHoverLeft(m_host.get()); }));
    m_viewB->setCentralItem(m_plotB);
    // One bar serves two images, so a map picked here concerns both views, just as the octLow and
    // octHigh boxes do.
    m_barB->setImageItems({m_octA, m_octB});

    // Has to follow the creation of both plots, since the binding installs a levels provider on
    // the plot and connects to its save signal.
    _bind_plot_stack_save_window(m_plotA);
    _bind_plot_stack_save_window(m_plotB);
    m_plotA->workspaceImages().registerImage(QStringLiteral("OCT"), strata_panel::imageOf(m_octA));
    m_plotA->workspaceImages().registerImage(QStringLiteral("OCTA overlay"), strata_panel::imageOf(m_octaA));
    m_plotB->workspaceImages().registerImage(QStringLiteral("OCT"), strata_panel::imageOf(m_octB));

    // The name is what the guard is given for the slot, and the member pointer is what runs. The
    // new value carried by valueChanged is ignored, as the handlers read both boxes of the pair
    // themselves.
    const auto spin = [this](QDoubleSpinBox* box, const char* name, void (BFrameViews::*slot)()) {
        connect(box, &QDoubleSpinBox::valueChanged, this, qorvex::Guard(lcStrataPanel, name).slot([this, slot] { (this->*slot)(); }));
    };
    spin(controls.octaLow, "onDoubleSpinBox_bframeA_cmbar_low_changed", &BFrameViews::onDoubleSpinBox_bframeA_cmbar_low_changed);
    spin(controls.octaHigh, "onDoubleSpinBox_bframeA_cmbar_heigh_changed", &BFrameViews::onDoubleSpinBox_bframeA_cmbar_heigh_changed);
    spin(controls.octLow, "onDoubleSpinBox_bframeB_cmbar_low_changed", &BFrameViews::onDoubleSpinBox_bframeB_cmbar_low_changed);
    spin(controls.octHigh, "onDoubleSpinBox_bframeB_cmbar_heigh_changed", &BFrameViews::onDoubleSpinBox_bframeB_cmbar_heigh_changed);

    // The icon shows the current type and the tool tip names what a click will do. Both must agree
    // with the initial bframe_b_type, "Fast", because onChangeBframeType updates them only on a
    // click.
    setButtonIcon(controls.type, QStringLiteral("fast"), QStringLiteral("Change to Slow Scan View"));
    connect(controls.type, &QPushButton::clicked, this,
            qorvex::Guard(lcStrataPanel, "onChangeBframeType").slot([this] { onChangeBframeType(); }));
    if (const auto icon = StrataPanel::getIcon(QStringLiteral("curves-on"))) controls.curvesA->setIcon(*icon);
    controls.curvesA->setIconSize(QSize(22, 22));
    controls.curvesA->setToolTip(QStringLiteral("Hide Curves"));
    connect(controls.curvesA, &QPushButton::clicked, this,
            qorvex::Guard(lcStrataPanel, "onToggleBframeACurves").slot([this] { onToggleBframeACurves(); }));
}

BFrameViews::~BFrameViews() = default;

// Hands out plain pointers taken from the QPointers at the time of the call. A widget already
// destroyed comes back as null, and the struct doesn't follow later deletions.
BFrameViews::Widgets BFrameViews::widgets() const {
    return {m_viewA, m_viewB, m_barHolderA, m_barHolderB, m_plotA, m_plotB, m_octA, m_octaA, m_octB, m_barA, m_barB};
}

void BFrameViews::setMenuStyle(const QString& styleSheet) {
    for (qorvex::plot::ColorBar* bar : {m_barA.data(), m_barB.data()})
        if (bar) bar->colorMapMenu()->setStyleSheet(styleSheet);
}

void BFrameViews::autoRange() {
    for (qorvex::host::CurveEditorPlot* plot : {m_plotA.data(), m_plotB.data()})
        if (plot) plot->viewBox()->autoRange();
}

// With the key dropped, the next _ensureVolumeDataOnPlots hands over its volume even if the serial
// is the same as before. For a volume of three dimensions that call also moves the slow cut from 0
// to the middle.
void BFrameViews::reset() {
    _bframe_b_slow_idx = 0;
    _invalidateVolumeCache();
}

// Empties the pictures first and then voids the jobs for all heavy views. The views the scheduler
// returns are ignored here, whereas refresh schedules them again; doing that here would fill the
// emptied images.
void BFrameViews::clear() {
    for (qorvex::plot::ImageItem* item : {m_octA.data(), m_octaA.data(), m_octB.data()})
        if (item) item->clear();
    if (m_plotA) m_plotA->clear();
    if (m_plotB) m_plotB->clear();
    // B-frame jobs still running must not paint over the emptied views.
    _bframe_scheduler.drawnSynchronously(qorvex::render::HeavyViews::all());
}

void BFrameViews::close() {
    for (qorvex::host::CurveEditorPlot* plot : {m_plotA.data(), m_plotB.data()}) {
        if (!plot) continue;
        // Each plot is cleared in a guard of its own, so that trouble with one plot is reported as
        // a warning and the other plot and the widgets below still get their turn.
        qorvex::Guard(lcStrataPanel, "closeEvent")
            .warning()
            .message(QStringLiteral("Clearing a plot on close failed: %1"))
            .run([&] { plot->clear(); });
    }
    for (QWidget* w : {static_cast<QWidget*>(m_viewA.data()), static_cast<QWidget*>(m_viewB.data()),
                       m_barHolderA.data(), m_barHolderB.data()})
        if (w) w->close();
}

// The wait is bounded, so the job may still be running on return. Callers can't take the return as
// proof that it ended.
void BFrameViews::waitForWorker(int waitMs) {
    if (_bframe_worker && _bframe_worker->isRunning()) _bframe_worker->wait(waitMs);
}

// The disconnect comes before the delete so that no late result reaches _on_bframe_result.
// Deleting through the QPointer also sets it to null, so a later _bframe_worker_instance call
// would make a new worker.
void BFrameViews::releaseWorker() {
    // The worker's job holds nothing of the views: cancelled as the worker
    // goes, it ends on its own thread, which then deletes itself.
    if (_bframe_worker) disconnect(_bframe_worker, nullptr, this, nullptr);
    delete _bframe_worker.data();
}

void BFrameViews::setEditorType(const QString& text) {
    if (m_plotB) m_plotB->setEditorType(text);
}

// The overlay's colours are rendered into its pixels from bar A's map, so a new map there needs a
// new picture. For bar B no redraw is requested; the pick is only logged.
void BFrameViews::onColormap_changed(qorvex::plot::ColorBar* bar) {
    if (!bar) return;
    if (bar == m_barA) {
        emit redrawRequested(UpdateUIItems{.bframeA_octa = true});
    } else if (bar == m_barB) {
        const qorvex::plot::ColorMapPtr map = bar->colorMap();
        qCInfo(lcStrataPanel, "BFrame A: %s", qUtf8Printable(map ? map->name() : QStringLiteral("None")));
    }
}

// The type is switched before typeChanged goes out, so a receiver that calls slowCut() already
// sees the new state. The menu and the index are brought in line next, and the redraw is requested
// last because it reads all of them.
void BFrameViews::onChangeBframeType() {
    if (bframe_b_type == QLatin1String("Fast")) {
        bframe_b_type = QStringLiteral("Slow");
        setButtonIcon(m_controls.type, QStringLiteral("slow"), QStringLiteral("Change to Fast Scan View"));
        // Boundaries are edited on the fast frame only, so the editor menu is off while the slow
        // cut is shown.
        if (m_plotB) m_plotB->setEnableEditorMenu(false);
        emit typeChanged(true);
    } else {
        bframe_b_type = QStringLiteral("Fast");
        setButtonIcon(m_controls.type, QStringLiteral("fast"), QStringLiteral("Change to Slow Scan View"));
        if (m_plotB) m_plotB->setEnableEditorMenu(true);
        emit typeChanged(false);
    }
    _sync_bframe_b_corrector_menu();
    // The volume may have fewer A-scans than when the index was last set. Clamping here gives the
    // indicators and the cut the same valid position.
    _clamp_slow_scan_idx();
    emit redrawRequested(UpdateUIItems{.bframeB_oct = true, .bframeA_octa = true, .bframeB_curve = true,
                              .enfaceA_indicators = true});
}

// Finds the corrector entries by the start of their text, "Corrector:" or "correction:", with case
// respected. Changing those labels in the menu without changing them here would leave the entries
// visible and enabled in the slow view.
void BFrameViews::_sync_bframe_b_corrector_menu() {
    const bool fast = bframe_b_type != QLatin1String("Slow");
    QMenu* menu = m_plotB ? m_plotB->menu() : nullptr;
    if (!menu) return;
    for (QAction* action : menu->actions()) {
        const QString text = action->text();
        const bool corrector = text.startsWith(QLatin1String("Corrector:"));
        if (!corrector && !text.startsWith(QLatin1String("correction:"))) continue;
        action->setVisible(fast);
        // Hiding alone would keep a checked mode in force, so the slow view also disables and
        // unchecks the entries. On the way back, "correction:" entries are only made visible here;
        // the block after the loop enables the mode actions.
        if (!fast) {
            action->setEnabled(false);
            action->setChecked(false);
        } else if (corrector) {
            action->setEnabled(true);
        }
    }
    if (fast) {
        for (QAction* action : m_plotB->correctionModeActions()) {
            action->setEnabled(true);
            action->setVisible(true);
        }
        // The mode actions may have been unchecked by the slow branch, so the menu is synchronised
        // only once they are enabled and visible again.
        m_plotB->syncCorrectionModeMenu();
    } else {
        // The slow view has no menu entry left to change the selection mode, so it is put to a
        // fixed one.
        m_plotB->setCurveSelectionMode(QStringLiteral("auto"));
    }
}

// The request holds only flags, not the fractions. If keepBelow turns 0.70 into 0.49, the nested
// handler and this one both send a request, and both draw with the 0.49 then in the box.
void BFrameViews::onDoubleSpinBox_bframeA_cmbar_low_changed() {
    keepBelow(m_controls.octaLow, m_controls.octaHigh);
    emit backgroundRedrawRequested(UpdateUIItems{.bframeA_octa = true});
}

void BFrameViews::onDoubleSpinBox_bframeA_cmbar_heigh_changed() {
    keepAbove(m_controls.octaHigh, m_controls.octaLow);
    emit backgroundRedrawRequested(UpdateUIItems{.bframeA_octa = true});
}

// The OCT window applies to both views, so both OCT images are asked for. The overlay has its own
// window and is left out.
void BFrameViews::onDoubleSpinBox_bframeB_cmbar_low_changed() {
    keepBelow(m_controls.octLow, m_controls.octHigh);
    emit backgroundRedrawRequested(UpdateUIItems{.bframeA_oct = true, .bframeB_oct = true});
}

void BFrameViews::onDoubleSpinBox_bframeB_cmbar_heigh_changed() {
    keepAbove(m_controls.octHigh, m_controls.octLow);
    emit backgroundRedrawRequested(UpdateUIItems{.bframeA_oct = true, .bframeB_oct = true});
}

void BFrameViews::_clamp_slow_scan_idx() {
    // With 500 A-scans the range is 0 to 499. With none, the count is raised to 1, so the upper
    // limit is 0 and std::clamp never gets a limit below its lower one.
    _bframe_b_slow_idx = std::clamp(_bframe_b_slow_idx, 0, std::max(strata_panel::slowAscanCount(m_host.get()), 1) - 1);
}

// Clamps before comparing, so a pointer beyond the edge causes one redraw, not one per mouse move.
// With 500 A-scans, 620 becomes 499 and returns true; the next 630 also becomes 499 and returns
// false.
bool BFrameViews::_setSlowScanIdx(int idx, bool refresh) {
    idx = std::clamp(idx, 0, std::max(strata_panel::slowAscanCount(m_host.get()), 1) - 1);
    if (idx == _bframe_b_slow_idx) return false;
    _bframe_b_slow_idx = idx;
    if (refresh)
        emit redrawRequested(UpdateUIItems{.bframeB_oct = true, .bframeB_curve = true, .enfaceA_indicators = true});
    return true;
}

// Meta counts as well as Control, since Qt on macOS reports the Command key as Control and the
// Control key as Meta.
bool BFrameViews::_isCtrlPressed() const {
    const Qt::KeyboardModifiers modifiers =
        m_keyboardModifiers ? m_keyboardModifiers() : QGuiApplication::keyboardModifiers();
    return modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::MetaModifier);
}

// The read-out is updated in either type and also for an empty position; only the move of the cut
// needs the slow type, the key and a position. A column of B-frame A is an A-scan, so it serves
// directly as the slow index.
void BFrameViews::onBframeAMousePos(std::optional<QPointF> pos) {
    strata_panel::_update_mouse_status(m_host.get(), QStringLiteral("B-Frame A"), m_octA, pos);
    if (bframe_b_type != QLatin1String("Slow") || !_isCtrlPressed() || !pos) return;
    if (const auto column = strata_panel::roundedIndex(pos->x())) _setSlowScanIdx(*column, true);
}

void BFrameViews::onBframeBMousePos(std::optional<QPointF> pos) {
    // Hovering here moves the shown frame, whereas hovering over B-frame A moves the slow cut. The
    // indicator call takes frames counted from 1, so column 12 is sent as 13.0.
    strata_panel::_update_mouse_status(m_host.get(), QStringLiteral("B-Frame B"), m_octB, pos);
    if (bframe_b_type != QLatin1String("Slow") || !_isCtrlPressed() || !pos) return;
    // The slow cut runs along the frames: the column under the pointer is a
    // 0-based frame.
    if (const auto column = strata_panel::roundedIndex(pos->x())) strata_panel::_setFrameIdxFromIndicator(m_host.get(), double(*column) + 1.0);
}

// The flag is flipped before the redraw is requested, because _curvePens reads it then. The curves
// stay on the plot with invisible pens, and no pixel work is needed.
void BFrameViews::onToggleBframeACurves() {
    _bframeA_curves_visible = !_bframeA_curves_visible;
    const QString name = _bframeA_curves_visible ? QStringLiteral("curves-on") : QStringLiteral("curves-off");
    if (auto icon = StrataPanel::getIcon(name)) m_controls.curvesA->setIcon(*icon);
    m_controls.curvesA->setToolTip(_bframeA_curves_visible ? QStringLiteral("Hide Curves")
                                                      : QStringLiteral("Show Curves"));
    emit redrawRequested(UpdateUIItems{.bframeA_curve = true});
}
