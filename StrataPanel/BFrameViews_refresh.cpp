// The B-frame views' redraw, the volume the plots hold, the contrast
// windows, the background pixel work of interactive redraws, and the image
// stacks saved from the plots.

#include "StrataPanel/BFrameViews.h"
#include "StrataPanel/BoundaryControls.h"
#include "StrataPanel/HostReads.h"
#include "StrataPanel/RedrawBranch.h"
#include "StrataPanel/StrataPanelModule.h"

#include "qorvex/core/guard.h"
#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/stack_writer.h"
#include "qorvex/render/bframe_curves.h"
#include "qorvex/render/bframe_stack.h"
#include "qorvex/render/bframe_worker.h"
#include "qorvex/widgets/prompter.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

using qorvex::ArrayPtr;
using qorvex::render::HeavyViews;
using qorvex::render::Window;
using strata_panel::branch;

namespace {

// Rendered images are bytes that already went through the contrast window. Showing them at the
// full byte range keeps the window from being applied twice.
constexpr qorvex::plot::Levels kByteLevels{0.0, 255.0};

// The three flags are passed by position, so their order must match the members of HeavyViews.
// Curves and indicators don't count as heavy and are left out.
HeavyViews heavyOf(const UpdateUIItems& items) {
    return {items.bframeA_oct, items.bframeA_octa, items.bframeB_oct};
}

void clearItem(qorvex::plot::ImageItem* item) {
    if (item) item->clear();
}

// A null image empties the item. Without that, a view with nothing to show would keep the picture
// of an earlier frame or volume.
void showImage(qorvex::plot::ImageItem* item, const ArrayPtr& image) {
    if (!item) return;
    if (image) item->setImage(image, kByteLevels);
    else item->clear();
}

}  // namespace

// Compares volumes by serial, so a redraw of the same volume costs nothing here and leaves the
// slow cut where the user moved it. After a reset, a missing volume gives an empty key that equals
// the empty cache, and nothing is handed over.
void BFrameViews::_ensureVolumeDataOnPlots(const ArrayPtr& oct_data) {
    const std::optional<std::uint64_t> key = oct_data ? std::optional(oct_data->serial()) : std::nullopt;
    if (key == _cached_volume_key) return;
    _cached_volume_key = key;
    // A missing volume is handed on as an array of size zero, so setVolumeData gets a real array
    // in either case and the plots let go of the old volume.
    const ArrayPtr handed = oct_data ? oct_data : qorvex::NdArray::zeros(qorvex::DType::UInt8, {0, 0, 0});
    for (qorvex::host::CurveEditorPlot* plot : {m_plotA.data(), m_plotB.data()})
        if (plot) plot->setVolumeData(handed);
    if (oct_data && oct_data->ndim() >= 3) {
        // A new volume starts with the cut in the middle: 501 A-scans give 250. The clamp
        // afterwards checks this against the host's own A-scan count.
        _bframe_b_slow_idx = static_cast<int>(oct_data->dim(2) / 2);
        _clamp_slow_scan_idx();
    }
}

// The overlay colours go together with the volume key, so the next overlay builds its table again
// from the bar's map.
void BFrameViews::_invalidateVolumeCache() {
    _cached_volume_key.reset();
    _cached_octa_cmap.reset();
    _cached_octa_lut.reset();
}

int BFrameViews::_curve_frame_idx(const qorvex::CurveSet* curve_data) const {
    return static_cast<int>(qorvex::render::curveFrameIndex(curve_data, strata_panel::hostFrameIndex(m_host.get())));
}

// ---- contrast windows --------------------------------------------------------

Window BFrameViews::_octWindowOf(const qorvex::NdArray& oct) const {
    // The boxes hold fractions, not data values, so they are combined with the host's data range
    // into a window. They are read at each call, so a window is only as current as the call that
    // made it.
    const std::array<double, 2> range = m_host->oct_data_range();
    return qorvex::render::contrastWindow(oct, range, m_controls.octLow->value(),
                                          m_controls.octHigh->value());
}

Window BFrameViews::_octaWindowOf(const qorvex::NdArray& octa) const {
    const std::array<double, 2> range = m_host->octa_data_range();
    return qorvex::render::contrastWindow(octa, range, m_controls.octaLow->value(),
                                          m_controls.octaHigh->value());
}

// Gives nothing without a volume. Callers must treat that as "no levels", not as an empty window;
// the plots ask through this as their levels provider, and both save paths use it.
std::optional<std::pair<double, double>> BFrameViews::_oct_display_levels() const {
    const ArrayPtr oct = strata_panel::shownVolumes(m_host.get()).first;
    if (!oct) return std::nullopt;
    const Window w = _octWindowOf(*oct);
    return std::pair{w.low, w.high};
}

// Converts the whole volume, not just the shown frame, so it is meant for saving and not for a
// redraw.
ArrayPtr BFrameViews::_oct_volume_as_display_uint8() const {
    const ArrayPtr oct = strata_panel::shownVolumes(m_host.get()).first;
    const auto levels = _oct_display_levels();
    if (!oct || !levels) return nullptr;
    return qorvex::render::grayVolume(*oct, {levels->first, levels->second});
}

// The table is built again only when the bar holds a different map object; the comparison is by
// pointer, not by content. Without a bar or a map the result is null, and refresh then shows no
// overlay.
qorvex::render::OverlayColorsPtr BFrameViews::_octa_overlay_colors() {
    const qorvex::plot::ColorMapPtr cmap = m_barA ? m_barA->colorMap() : nullptr;
    if (!cmap) return nullptr;
    if (cmap != _cached_octa_cmap || !_cached_octa_lut) {
        // The colours are stored before the map. If building them throws, the old pair stays
        // together and the next call tries again; the other order could pair a new map with old
        // colours.
        _cached_octa_lut = qorvex::render::overlayColors(*cmap->lookupTable(256));
        _cached_octa_cmap = cmap;
    }
    return _cached_octa_lut;
}

// A volume alone isn't enough: the box must exist and be checked. Both refresh and the background
// scene ask here, so the two ways of drawing agree.
bool BFrameViews::_octaShown(const ArrayPtr& octa) const {
    QCheckBox* box = m_host ? m_host->checkBox_OCTA() : nullptr;
    return octa && box && box->isChecked();
}

// ---- the redraw --------------------------------------------------------------

QVector<qorvex::host::CurvePen> BFrameViews::_curvePens(const qorvex::CurveSet& set, bool bframeA) const {
    // Makes one pen for each curve of the set, in the set's order, hidden ones included. Leaving
    // hidden curves out would shift the pens after them.
    QVector<qorvex::host::CurvePen> pens;
    pens.reserve(static_cast<qsizetype>(set.curves.size()));
    for (const auto& entry : set.curves) {
        const QString& key = entry.first;
        qorvex::host::CurvePen pen;
        pen.width = 3.0;
        if (const std::optional<BoundaryStyle> style = m_boundaries.style(key)) {
            pen.color = style->color;
            pen.style = style->dashed ? Qt::DashLine : Qt::SolidLine;
            // With the toggle off, a visible boundary is hidden in B-frame A and still drawn in
            // B-frame B. A boundary hidden by its own style is drawn in neither.
            pen.visible = style->visible && (!bframeA || _bframeA_curves_visible);
        } else {
            // A curve without a style keeps the pen's default colour and line, and only the toggle
            // can hide it.
            pen.visible = bframeA ? _bframeA_curves_visible : true;
        }
        pens.append(pen);
    }
    return pens;
}

void BFrameViews::refresh(const UpdateUIItems& updateItems) {
    if (!m_host) return;

    const auto [oct, octa] = strata_panel::shownVolumes(m_host.get());
    // Must run before anything is drawn, since a new volume moves the slow cut that the slow
    // branch below reads.
    _ensureVolumeDataOnPlots(oct);
    const qorvex::CurveSetPtr set = m_host->gCurve_data();
    const int frame = strata_panel::hostFrameIndex(m_host.get());
    // The offsets are used only while the host shows the flattened view. Otherwise the curves are
    // drawn as stored, even if the set has offsets.
    const ArrayPtr offset = set && m_host->flattenedView() ? set->flatten_offset : nullptr;
    std::optional<Window> octWindow;
    // Worked out on first use and then shared, so B-frame A and B of one redraw get the same
    // window. It dereferences the volume, so callers must have checked that there is one.
    const auto octWin = [&] { return octWindow ? *octWindow : *(octWindow = _octWindowOf(*oct)); };
    // The zero set stands for "no segmentation loaded": no boundary of it is
    // drawn, in the B-frames or in 3-D.
    std::optional<bool> zeroSet;
    // The test is made at most once per redraw. It dereferences the set, so the curve parts call
    // it only after their own check for a missing set.
    const auto nothingLoaded = [&] { return zeroSet ? *zeroSet : *(zeroSet = qorvex::render::isZeroSet(*set)); };

    ArrayPtr imageA;
    if (updateItems.bframeA_oct)
        branch("B-frame A", [&] {
            // The picture is kept outside this part because the fast B-frame B shows the same
            // frame and may take it over below.
            imageA = oct ? qorvex::render::renderTask({oct, qorvex::render::Cut::Frame, frame, octWin(), nullptr}) : nullptr;
            showImage(m_octA, imageA);
        }, [&] { clearItem(m_octA); });

    if (updateItems.bframeA_octa)
        branch("the OCTA overlay", [&] {
            // Stays null when the OCTA is switched off or there is no colour map, and showImage
            // then empties the overlay item.
            ArrayPtr overlay;
            if (_octaShown(octa))
                if (auto colors = _octa_overlay_colors())
                    overlay = qorvex::render::renderTask(
                        {octa, qorvex::render::Cut::Frame, frame, _octaWindowOf(*octa), colors});
            showImage(m_octaA, overlay);
        }, [&] { clearItem(m_octaA); });

    if (updateItems.bframeA_curve)
        branch("the curves of B-frame A", [&] {
            if (!m_plotA) return;
            m_plotA->set_added_items({m_octA.data(), m_octaA.data()});
            if (!set) {
                m_plotA->clear();
                return;
            }
            qorvex::render::BFrameCurves curves;
            // For a zero set the curves stay empty, but set_curve and plot still run below, so
            // curves of an earlier set are replaced and don't linger.
            if (!nothingLoaded())
                curves = qorvex::render::frameCurves(*set, _curve_frame_idx(set.get()), offset,
                                                     qorvex::render::OffsetTest::Row);
            if (!curves.skipped.isEmpty())
                qCDebug(lcStrataPanel, "B-frame A leaves out: %s", qPrintable(curves.skipped.join(QStringLiteral(", "))));
            m_plotA->set_curve(curves.curves, _curvePens(*set, true));
            m_plotA->setVolumeGCurves(nothingLoaded() ? qorvex::host::CurveList{} : set->curves);
            QSpinBox* top = m_host->spinBox_roi_top();
            QSpinBox* bot = m_host->spinBox_roi_bot();
            // The region is passed on only when both boxes exist, as half a range would mean
            // nothing. B-frame B gets no region.
            if (top && bot) m_plotA->set_roi(std::pair<double, double>(top->value(), bot->value()));
            m_plotA->plot();
        }, [&] { if (m_plotA) m_plotA->clear(); });

    if (updateItems.bframeB_oct)
        branch("B-frame B", [&] {
            ArrayPtr image;
            if (oct) {
                if (bframe_b_type == QLatin1String("Fast")) {
                    // When both images are due, the frame is rendered once and shown twice. If
                    // only B-frame B is asked for, imageA was never filled, so the frame has to be
                    // rendered here.
                    image = updateItems.bframeA_oct
                                ? imageA
                                : qorvex::render::renderTask({oct, qorvex::render::Cut::Frame, frame, octWin(), nullptr});
                } else {
                    _clamp_slow_scan_idx();
                    image = qorvex::render::renderTask(
                        {oct, qorvex::render::Cut::SlowScan, _bframe_b_slow_idx, octWin(), nullptr});
                }
            }
            showImage(m_octB, image);
        }, [&] { clearItem(m_octB); });

    if (updateItems.bframeB_curve)
        branch("the curves of B-frame B", [&] {
            if (!m_plotB) return;
            m_plotB->set_added_items(m_octB.data());
            if (!set) {
                m_plotB->clear();
                return;
            }
            const bool fast = bframe_b_type == QLatin1String("Fast");
            // The curves can be asked for without the image, so the index is clamped here too and
            // not left to the image part above.
            if (!fast) _clamp_slow_scan_idx();
            qorvex::render::BFrameCurves curves;
            if (!nothingLoaded())
                curves = fast ? qorvex::render::frameCurves(*set, _curve_frame_idx(set.get()), offset,
                                                            qorvex::render::OffsetTest::WholeCurve)
                              : qorvex::render::slowScanCurves(*set, _bframe_b_slow_idx, offset);
            if (!curves.skipped.isEmpty())
                qCDebug(lcStrataPanel, "B-frame B leaves out: %s", qPrintable(curves.skipped.join(QStringLiteral(", "))));
            m_plotB->set_curve(curves.curves, _curvePens(*set, false));
            m_plotB->setVolumeGCurves(nothingLoaded() ? qorvex::host::CurveList{} : set->curves);
            m_plotB->plot();
        }, [&] { if (m_plotB) m_plotB->clear(); });

    // Heavy views drawn here void the background jobs in flight; what those
    // jobs still owed for other views is asked for again.
    const HeavyViews drawn = heavyOf(updateItems);
    // A redraw of curves alone draws no heavy view, so it leaves the running jobs valid.
    if (drawn.any()) {
        // Suppose a job covers both OCT images and this call drew only B-frame A's. The job is
        // void, B-frame B's image comes back as still owed, and a new job is sent for it alone.
        const HeavyViews again = _bframe_scheduler.drawnSynchronously(drawn);
        if (again.any()) _schedule_bframe_pixel_work(again);
    }

}

// Collects everything a job needs into a scene, so the state read here is that of the request and
// not of the time the job ends. The scheduler decides what is cleared, what is rendered and under
// which token.
void BFrameViews::_schedule_bframe_pixel_work(HeavyViews heavy) {
    if (!m_host) return;
    const auto [oct, octa] = strata_panel::shownVolumes(m_host.get());
    if (bframe_b_type != QLatin1String("Fast")) _clamp_slow_scan_idx();
    qorvex::render::BFrameScene scene;
    scene.oct = oct;
    scene.octa = octa;
    scene.showOcta = _octaShown(octa);
    scene.frameIndex = strata_panel::hostFrameIndex(m_host.get());
    scene.slowB = bframe_b_type != QLatin1String("Fast");
    scene.slowIndex = _bframe_b_slow_idx;
    // The windows and colours are passed as functions, so they are worked out only if asked for.
    // Each window function holds its volume and keeps it alive, but dereferences it, so it may be
    // called only when that volume exists.
    scene.octWindow = [this, oct = oct] { return _octWindowOf(*oct); };
    scene.octaWindow = [this, octa = octa] { return _octaWindowOf(*octa); };
    scene.overlayColors = [this] { return _octa_overlay_colors(); };
    const auto step = _bframe_scheduler.schedule(scene, heavy);
    // Views the scheduler wants empty are cleared at once, without waiting for the worker. A step
    // may also hold no job, and then nothing is submitted.
    if (step.clear.a_oct) clearItem(m_octA);
    if (step.clear.b_oct) clearItem(m_octB);
    if (step.clear.a_octa) clearItem(m_octaA);
    if (step.job) _bframe_worker_instance()->submit(*step.job);
}

// Makes the worker on first use, and again if the earlier one was deleted, since the QPointer is
// then null. Its parent is the panel widget, not this object, which is why releaseWorker exists to
// end it.
qorvex::render::BFrameRefreshWorker* BFrameViews::_bframe_worker_instance() {
    if (!_bframe_worker) {
        _bframe_worker = new qorvex::render::BFrameRefreshWorker(m_parent);
        connect(_bframe_worker, &qorvex::render::BFrameRefreshWorker::resultReady, this,
                [this](quint64 token, qorvex::render::BFrameResultPtr result, const QString& error) {
                    qorvex::Guard(lcStrataPanel, "_on_bframe_result").run([&] { _on_bframe_result(token, result, error); });
                });
        // The worker is its own receiver here: when it finishes, it looks for work that came in
        // while it ran. Without this link, a job left pending would wait for the next submit.
        connect(_bframe_worker, &qorvex::render::BFrameRefreshWorker::finished, _bframe_worker,
                &qorvex::render::BFrameRefreshWorker::pump_pending);
    }
    return _bframe_worker;
}

void BFrameViews::_on_bframe_result(quint64 token, const qorvex::render::BFrameResultPtr& payload,
                                    const QString& error) {
    // Tokens go first: a result that refresh or clear has voided is dropped before its error or
    // pixels are looked at, so it can't overwrite a newer picture.
    if (!_bframe_scheduler.accept(token)) return;
    if (!error.isEmpty() || !payload) {
        if (!error.isEmpty()) qCWarning(lcStrataPanel, "B-frame pixel work failed: %s", qPrintable(error));
        // Falls back to drawing on the spot, for all three heavy views and not just those of the
        // failed job. Each part of refresh has its own way to clear its view, so a repeated
        // failure ends there and isn't sent to the worker again.
        refresh(UpdateUIItems{.bframeA_oct = true, .bframeB_oct = true, .bframeA_octa = true});
        return;
    }
    // An image that isn't set was not part of the job, and its view keeps its picture. One that is
    // set but null empties the view through showImage.
    if (payload->a_oct) showImage(m_octA, *payload->a_oct);
    // In the fast view both OCT images can be the same, so the worker may send one picture and a
    // flag. An image made for B-frame B itself takes precedence.
    if (payload->b_oct) showImage(m_octB, *payload->b_oct);
    else if (payload->b_reuses_a && payload->a_oct) showImage(m_octB, *payload->a_oct);
    if (payload->a_octa) showImage(m_octaA, *payload->a_octa);
}

// ---- image stacks with the panel contrast ---------------------------------------

// Saved stacks carry the panel's contrast: the views show every frame as
// grey bytes through the OCT window, and so does the file.
void BFrameViews::_bind_plot_stack_save_window(qorvex::host::CurveEditorPlot* plot) {
    // The plot gets a function and not fixed levels, so the spin boxes are read whenever it asks
    // and later changes of the window are included.
    plot->setDisplayLevelsProvider([this] { return _oct_display_levels(); });
    connect(plot, &qorvex::host::CurveEditorPlot::sigStackSaveRequested, this,
            [this, plot = QPointer<qorvex::host::CurveEditorPlot>(plot)](
                const QString& saveType, const qorvex::plot::StackWriteRequest& request) {
                qorvex::Guard(lcStrataPanel, "_start_save_worker").run(
                           [&] { _start_save_worker(_stack_with_panel_contrast(plot, saveType, request)); });
            });
}

qorvex::plot::StackWriteRequest BFrameViews::_stack_with_panel_contrast(const qorvex::host::CurveEditorPlot* plot,
                                                                        const QString& saveType,
                                                                        qorvex::plot::StackWriteRequest request) const {
    // Only B-frame B in its slow type needs a different stack, as its pages run across A-scans. If
    // that stack can't be built, the plot's own request goes through unchanged.
    if (plot && plot == m_plotB && bframe_b_type == QLatin1String("Slow")) {
        auto [stack, curves] = _slow_scan_volume_for_save();
        if (!stack) return request;
        request.volume = std::move(stack);
        request.levels = kByteLevels;
        // The plot's curves run along frames, not along the slow-scan pages.
        request.curves.clear();
        // The curves cut for the slow pages are added only when the user asked for a stack with
        // curves; otherwise the list stays empty.
        if (saveType == QLatin1String("stack_with_curve") && curves) request.curves = std::move(*curves);
        return request;
    }
    // For the fast pages the volume is replaced by bytes and the plot's curves are kept, as they
    // already match the frames. A request without a volume is left alone. The levels change
    // together with the volume, since the old ones belong to the unconverted data.
    if (request.volume)
        if (ArrayPtr bytes = _oct_volume_as_display_uint8()) {
            request.volume = std::move(bytes);
            request.levels = kByteLevels;
        }
    return request;
}

// The user picks the file and the stack is written there; a failed write is
// reported in a message box.
void BFrameViews::_start_save_worker(const qorvex::plot::StackWriteRequest& request) {
    const QString title = QStringLiteral("Save Image Stack");
    const qorvex::FileChoice choice =
        qorvex::prompter().getSaveFileName(m_parent, title, QString(), QStringLiteral("TIFF stack (*.tif *.tiff)"));
    // An empty path means the dialog was cancelled, so nothing is written and no message appears.
    if (choice.path.isEmpty()) return;
    try {
        // Written directly in this call, without a thread of its own, so the method returns only
        // after the file is done or has failed.
        qorvex::plot::writeTiffStack(choice.path, request);
    } catch (const std::exception& e) {
        qCWarning(lcStrataPanel, "image stack not saved: %s", e.what());
        qorvex::prompter().critical(
            m_parent, title, QStringLiteral("The image stack could not be saved: %1").arg(QString::fromUtf8(e.what())));
    }
}

std::pair<ArrayPtr, std::optional<std::vector<ArrayPtr>>> BFrameViews::_slow_scan_volume_for_save() const {
    const ArrayPtr oct = strata_panel::shownVolumes(m_host.get()).first;
    // Three dimensions are needed to cut across the frames. The empty pair returned here, and
    // below without levels, has a null stack, which the caller takes as "keep the request".
    if (!oct || oct->ndim() < 3) return {};
    const auto levels = _oct_display_levels();
    if (!levels) return {};
    ArrayPtr stack = qorvex::render::slowScanStack(*oct, {levels->first, levels->second});
    const qorvex::CurveSetPtr set = m_host->gCurve_data();
    // A missing or empty set still gives a usable stack; only the curves are absent, so the image
    // is saved without them.
    if (!set || set->curves.empty()) return {stack, std::nullopt};
    // Follows the same rule as refresh, so the saved curves are flattened exactly when the view
    // is.
    const ArrayPtr offset = m_host->flattenedView() ? set->flatten_offset : nullptr;
    return {stack, qorvex::render::slowScanStackCurves(*set, offset)};
}
