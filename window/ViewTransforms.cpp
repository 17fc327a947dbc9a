// View transforms (flattening, axis order, mirroring) and the automatic
// depth region of interest.

#include "window/ViewTransforms.h"

#include "StatusTimeouts.h"
#include "StrataPanel/StrataPanelBase.h"
#include "StrataViewLog.h"
#include "window/FrameBrowser.h"
#include "window/GuardedSlot.h"
#include "window/ProgressDialogs.h"
#include "window/ScanStore.h"
#include "window/StatusReadouts.h"

#include "loading/auto_roi.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/utilsDataProcessing.h"
#include "qorvex/workers/job_runner.h"

#include <QComboBox>
#include <QEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>

using qorvex::ArrayPtr;

namespace {

// Sets a box without its signal, which would otherwise run onTransform_changed again. On a box
// that is not editable, a text missing from its list leaves the selection as it was.
void setBlocked(QComboBox* box, const QString& text) {
    const QSignalBlocker blocker(box);
    box->setCurrentText(text);
}

// Swallows the listed events before the widget sees them. They stay marked
// ignored, so Qt passes key and wheel events on to the parents.
class IgnoreEvents final : public QObject {
public:
    IgnoreEvents(QObject* parent, std::initializer_list<QEvent::Type> types) : QObject(parent), m_types(types) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (!m_types.contains(event->type())) return false;
        event->ignore();
        return true;
    }

private:
    QList<QEvent::Type> m_types;
};

}  // namespace

ViewTransforms::ViewTransforms(const Widgets& widgets, ScanStore& store, FrameBrowser& frames, StatusReadouts& readouts,
                               QStatusBar* status, QWidget* window, PanelLookup panel,
                               std::function<void(bool, bool)> showViews)
    : QObject(window), m_w(widgets), m_store(store), m_frames(frames), m_readouts(readouts), m_status(status),
      m_window(window), m_panel(std::move(panel)), m_showViews(std::move(showViews)) {
    // A wheel turn or key press over this box would step through the methods, and a step can start
    // a whole flattening. Picking with the mouse still works.
    m_w.flatten->installEventFilter(new IgnoreEvents(this, {QEvent::Wheel, QEvent::KeyPress, QEvent::KeyRelease}));
    for (QComboBox* box : {m_w.flatten, m_w.permute, m_w.flip})
        connect(box, &QComboBox::currentTextChanged, this,
                guardedSlot(status, "onTransform_changed", [this] { onTransform_changed(); }));
    connect(m_w.roiBottom, &QSpinBox::valueChanged, this, guardedSlot(status, "onROIChanged", [this] { onROIChanged(); }));
    connect(m_w.roiTop, &QSpinBox::valueChanged, this, guardedSlot(status, "onROIChanged", [this] { onROIChanged(); }));
    connect(m_w.autoRoi, &QPushButton::clicked, this, guardedSlot(status, "onAutoROI", [this] { onAutoROI(); }));
    // After the view change above: the panel redraws the new view.
    connect(m_w.permute, &QComboBox::currentTextChanged, this,
            guardedSlot(m_status, "onPermute_changed", [this](const QString& text) { onPermute_changed(text); }));
    connect(m_w.flip, &QComboBox::currentTextChanged, this,
            guardedSlot(m_status, "onFlip_changed", [this](const QString& text) { onFlip_changed(text); }));
}

QString ViewTransforms::_ui_flip_text(const QString& flip) {
    if (flip == QLatin1String("LeftRight")) return QStringLiteral("Left-Right");
    if (flip == QLatin1String("UpDown")) return QStringLiteral("Up-Down");
    if (flip.isEmpty()) return QStringLiteral("None");
    return flip;
}

void ViewTransforms::showScanView() {
    setBlocked(m_w.flatten, scan().view_flatten);
    setBlocked(m_w.permute, scan().view.permuteText());
    setBlocked(m_w.flip, scan().view.flipText());
}

void ViewTransforms::onTransform_changed() {
    if (!scan().hasVolume()) return;
    const QString flattenText = m_w.flatten->currentText();

    // The view must be known before anything changes; otherwise the boxes go
    // back to the view the volumes show.
    qorvex::ViewTransform view;
    try {
        view = qorvex::ViewTransform::parse(m_w.permute->currentText(), m_w.flip->currentText());
    } catch (const qorvex::HostError&) {
        showScanView();
        throw;
    }

    if (m_flattenJob) m_flattenJob->cancel();  // a newer view replaces the one it was flattening for
    // The job is needed when no baseline is known (-1) or the volumes were flattened by another
    // method. Mirroring volumes already flattened by the chosen method skips it and derives the
    // view at once.
    if (flattenText != QLatin1String("None") &&
        (scan().flatten_baseline == -1 || scan().current_flatten_method != flattenText)) {
        startFlattening(flattenText, view);
        return;
    }
    m_store.install(scan().withView(view, flattenText));
    finishViewChange();
}

void ViewTransforms::startFlattening(const QString& method, const qorvex::ViewTransform& view) {
    const quint64 generation = m_store.generation();
    qorvex::FlattenOptions options;
    options.method = method;
    if (scan().curve_data_dict)
        options.reference_curve = scan().curve_data_dict->get(QStringLiteral("None_012"))->curve("RPEBM");
    // The job gets its own pointers to the raw volumes and its own options, so it never reads the
    // store from its thread.
    auto work = [oct = scan().oct_data_raw, octa = scan().octa_data_raw,
                 options](const qorvex::workers::JobControl& control) {
        auto result = qorvex::DataProcessing::flatten_oct_octa(oct, octa, options);
        control.progress(90);
        return result;
    };
    auto done = [this, method, view](qorvex::FlattenResult result) {
        // The flattened volumes go in first because the view is derived from them.
        // finishViewChange stays outside the guard: by then the new view is in the store, and an
        // error there is no failed flattening.
        const bool installed = flattenGuard().run(
            [&] { m_store.install(scan().withFlattening(method, result).withView(view, method)); });
        if (installed) finishViewChange();
    };
    auto failed = [this](const qorvex::workers::JobFailure& failure) {
        // A cancelled job stays silent: when a newer choice cancelled it, the boxes already name
        // that choice, and resetting them would lose it.
        if (!failure.cancelled) flattenGuard().fail(failure.message);
    };

    // A QPointer, because the events pumped while the dialog paints may delete it.
    const QPointer<QProgressDialog> dlg =
        _create_progress_dialog(m_window, QStringLiteral("Flatten Data"), QStringLiteral("Flattening Data..."));
    if (generation != m_store.generation()) {  // new data arrived while the dialog painted
        if (dlg) dlg->deleteLater();
        return;
    }
    // The generation is compared again when the job ends: started at 4, its result is dropped if
    // an install has moved the store to 5 meanwhile.
    m_flattenJob = qorvex::workers::runJob(this, std::move(work), std::move(done), std::move(failed),
                                           {.generation = generation, .current = [this] { return m_store.generation(); }});
    if (dlg) qorvex::workers::attachProgressDialog(m_flattenJob, dlg);
}

qorvex::Guard ViewTransforms::flattenGuard() {
    return qorvex::Guard(lcStrataView, "flattening").report([this](const QString& what) {
        showScanView();
        m_status->showMessage(QStringLiteral("Error: %1").arg(what), STATUS_TIMEOUT_MS);
    });
}

void ViewTransforms::finishViewChange(const std::optional<std::pair<int, int>>& knownRoi) {
    const ArrayPtr& oct = scan().oct_data;
    // With no OCT or an empty one the region is left alone, but the views and read-outs below are
    // still brought up to date.
    if (oct && oct->dim(0) >= 1 && oct->dim(1) >= 1) {
        const int frames = static_cast<int>(oct->dim(0));
        const int rows = static_cast<int>(oct->dim(1));
        m_frames.showFrameCount(frames);
        // The boxes are clamped to the new rows first (without signals), so
        // that the new limits redraw nothing; the region is then set, and the
        // full redraw below draws it.
        showRoi({std::min(m_w.roiTop->value(), rows - 1), std::min(m_w.roiBottom->value(), rows)});
        // Going from 500 rows to 400 with a region of 450 to 500, the boxes already hold 399 and
        // 400 here, so lowering the maxima changes no value and sends no signal.
        setRoiLimits(rows);
        showRoi(knownRoi ? *knownRoi : computedRoi());
        m_status->showMessage(QStringLiteral("ROI updated"), STATUS_TIMEOUT_MS);
    }
    m_showViews(true, false);
    m_readouts._update_data_status_bar();
}

void ViewTransforms::onPermute_changed(const QString&) {
    // While a flattening runs this still draws the old view; the flattened one follows from
    // finishViewChange.
    if (StrataPanelBase* panel = m_panel()) panel->_refreshGUI(UpdateUIItems{});
}

void ViewTransforms::onFlip_changed(const QString&) {
    if (StrataPanelBase* panel = m_panel()) panel->_refreshGUI(UpdateUIItems{});
}

std::pair<int, int> ViewTransforms::_calculate_roi_safe(const ArrayPtr& volume_data) {
    return strataview::loading::autoRoi(volume_data);
}

void ViewTransforms::onAutoROI() {
    if (!scan().oct_data && !scan().octa_data) {
        m_status->showMessage(QStringLiteral("No data is loaded"), STATUS_TIMEOUT_MS);
        return;
    }
    // showRoi is silent, so the redraw is called by hand, once for both boxes. With an OCTA alone
    // the boxes change but nothing is redrawn.
    showRoi(computedRoi());
    onROIChanged();
    m_status->showMessage(QStringLiteral("ROI updated"), STATUS_TIMEOUT_MS);
}

std::pair<int, int> ViewTransforms::computedRoi() {
    m_status->showMessage(QStringLiteral("Computing ROI..."), STATUS_TIMEOUT_MS);
    // The region is worked out on this thread, so the message must be painted now; a queued
    // repaint would come after the work is over.
    m_status->repaint();
    return _calculate_roi_safe(scan().oct_data ? scan().oct_data : scan().octa_data);
}

// Both boxes are blocked before either is set, so no redraw sees a new top with an old bottom.
// setValue clips to the limits in force, so for a new volume setRoiLimits has to come first.
void ViewTransforms::showRoi(const std::pair<int, int>& roi) {
    const QSignalBlocker blockTop(m_w.roiTop);
    const QSignalBlocker blockBottom(m_w.roiBottom);
    m_w.roiTop->setValue(roi.first);
    m_w.roiBottom->setValue(roi.second);
}

void ViewTransforms::onROIChanged() {
    if (scan().oct_data) m_showViews(true, true);
}

void ViewTransforms::setRoiLimits(int rows) {
    // The top is a row index, while the bottom may reach one past the last row: 400 rows allow 399
    // and 400.
    m_w.roiTop->setMaximum(rows - 1);
    m_w.roiBottom->setMaximum(rows);
}

void ViewTransforms::showLimitsOfOctaAlone() {
    const ArrayPtr& octa = scan().octa_data;
    if (scan().oct_data || !octa || octa->dim(0) < 1 || octa->dim(1) < 1) return;
    m_frames.showFrameCount(static_cast<int>(octa->dim(0)));
    // A box clipped here does signal, but onROIChanged draws nothing without an OCT.
    setRoiLimits(static_cast<int>(octa->dim(1)));
}

QString ViewTransforms::permuteText() const { return m_w.permute->currentText(); }

QString ViewTransforms::flipText() const { return m_w.flip->currentText(); }

void ViewTransforms::clearView() {
    // The blockers last to the end of the function, so none of the resets redraws or starts a view
    // change. The first entry of each box stands for the empty window's view.
    const QSignalBlocker b1(m_w.flatten), b2(m_w.permute), b3(m_w.flip), b4(m_w.roiTop), b5(m_w.roiBottom);
    m_w.flatten->setCurrentIndex(0);
    m_w.permute->setCurrentIndex(0);
    m_w.flip->setCurrentIndex(0);
    m_w.roiTop->setValue(0);
    m_w.roiBottom->setValue(0);
}

const ScanState& ViewTransforms::scan() const { return m_store.scan(); }

// The QPointer turns null once the job object is deleted, so no stale pointer is handed out.
qorvex::workers::Job* ViewTransforms::flattenJob() const { return m_flattenJob; }
