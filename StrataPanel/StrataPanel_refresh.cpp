// The redraw of the four views (_refreshGUI), the volume the B-frame plots
// hold, the contrast windows, and the B-frame pixel work that interactive
// requests send to the background worker.
//
// Every branch of the redraw runs on its own: a failure is logged and clears
// the view it was drawing, and the redraw goes on with the next branch.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "qorvex/core/guard.h"
#include "ui_StrataPanelForm.h"

#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/color_button.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/stack_writer.h"
#include "qorvex/render/bframe_curves.h"
#include "qorvex/render/bframe_stack.h"
#include "qorvex/render/bframe_worker.h"
#include "qorvex/widgets/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSpinBox>

using qorvex::ArrayPtr;
using qorvex::render::HeavyViews;
using qorvex::render::Window;

namespace {

// Draws the panel's views from the current volumes and curve set, at once or partly in the
// background. _refreshGUI draws the flagged parts before it returns; request_bframe_refresh sends
// the B-frame images through the scheduler to the worker, and the result comes back with a token
// to _on_bframe_result. Both ways share the scheduler, so a direct draw must be reported to it, or
// an older job could paint over the newer image. They also share the cached volume key and the
// slow-scan index, which is clamped before use. The last methods build the stacks that are saved
// to disk.
constexpr qorvex::plot::Levels kByteLevels{0.0, 255.0};

// The values are positional, so their order must follow the fields of HeavyViews. Only these three
// flags count as heavy; curves, indicators, the en-face image and the 3-D view are drawn directly.
HeavyViews heavyOf(const UpdateUIItems& items) {
    return {items.bframeA_oct, items.bframeA_octa, items.bframeB_oct};
}

// Runs one branch of the redraw; a failure is logged and `clearView` empties
// what the branch was drawing.
template <class Body, class Clear>
void branch(const char* where, Body&& body, Clear&& clearView) noexcept {
    try {
        body();
        return;
    } catch (const std::exception& e) {
        qCWarning(lcStrataPanel, "Redraw of %s failed: %s", where, e.what());
    } catch (...) {
        qCWarning(lcStrataPanel, "Redraw of %s failed with an unknown error", where);
    }
    // The clearing needs its own catch-all: branch is noexcept, so an exception that left it would
    // end the program.
    try {
        clearView();
    } catch (...) {
        qCWarning(lcStrataPanel, "Clearing %s after a failed redraw failed too", where);
    }
}

void clearItem(qorvex::plot::ImageItem* item) {
    if (item) item->clear();
}

// Images arrive already mapped to bytes by the contrast window, so the levels are fixed at 0 to
// 255 and no second contrast is applied. A null image empties the item, so callers can pass
// "nothing to show" straight through.
void showImage(qorvex::plot::ImageItem* item, const ArrayPtr& image) {
    if (!item) return;
    if (image) item->setImage(image, kByteLevels);
    else item->clear();
}

}  // namespace

// Both entry points report before they test for a parent window. One request_bframe_refresh
// therefore gives two reports: its own with the full flags, then that of the nested _refreshGUI.
void StrataPanel::notifyRedraw(const QString& kind, const UpdateUIItems& items, bool browse_mode) const {
    if (m_redrawObserver) m_redrawObserver(kind, items, browse_mode);
}

// ---- volume choice and upload ----------------------------------------------

std::pair<ArrayPtr, ArrayPtr> StrataPanel::_getOctVolumeData() const {
    // The pair is OCT first, OCTA second. One test picks both, so the overlay always belongs to
    // the same geometry as the frame below it. Without a window both are null.
    if (!parentWindow) return {};
    if (parentWindow->flattenedView()) return {parentWindow->oct_data_flatten(), parentWindow->octa_data_flatten()};
    return {parentWindow->oct_data(), parentWindow->octa_data()};
}

// Compares the volume's serial with the one last handed over. An unchanged serial returns at once,
// which keeps the user's slow-scan position across redraws; a new one goes to both plots and moves
// the slow cut back to the middle.
void StrataPanel::_ensureVolumeDataOnPlots(const ArrayPtr& oct_data) {
    const std::optional<std::uint64_t> key = oct_data ? std::optional(oct_data->serial()) : std::nullopt;
    if (key == _cached_volume_key) return;
    _cached_volume_key = key;
    // Having no volume is passed on as an empty 0 x 0 x 0 array, so that the plots let go of the
    // previous one.
    const ArrayPtr handed = oct_data ? oct_data : qorvex::NdArray::zeros(qorvex::DType::UInt8, {0, 0, 0});
    for (qorvex::host::CurveEditorPlot* plot : {bframe_plot_a.data(), bframe_plot_b.data()})
        if (plot) plot->setVolumeData(handed);
    if (oct_data && oct_data->ndim() >= 3) {
        // The slow cut picks a column, the third dimension: 512 columns start at 256, and 5 start
        // at 2 by integer division.
        _bframe_b_slow_idx = static_cast<int>(oct_data->dim(2) / 2);
        _clamp_slow_scan_idx();
    }
}

// After this the next redraw with a volume hands it to the plots again and recentres the slow cut,
// even if it is the same volume. The frame index -1 matches no frame of a spin box that counts
// from 1, so the next browse step is not skipped as a repeat.
void StrataPanel::_invalidateVolumeCache() {
    _cached_volume_key.reset();
    _cached_octa_cmap.reset();
    _cached_octa_lut.reset();
    _last_browse_frame_idx = -1;
}

int StrataPanel::_curve_frame_idx(const qorvex::CurveSet* curve_data) const {
    return static_cast<int>(qorvex::render::curveFrameIndex(curve_data, _frameIndex()));
}

// The spin box counts frames from 1 and the arrays from 0: a value of 1 gives index 0. Without a
// box the first frame is used.
int StrataPanel::_frameIndex() const {
    QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
    return spin ? spin->value() - 1 : 0;
}

// ---- contrast windows --------------------------------------------------------

std::pair<double, double> StrataPanel::_contrast_window(const qorvex::NdArray& data,
                                                        std::span<const double> stored_range, double spin_low,
                                                        double spin_high) {
    const Window w = qorvex::render::contrastWindow(data, stored_range, spin_low, spin_high);
    return {w.low, w.high};
}

// Reads parentWindow untested, so a caller must have made sure of it. The spin boxes of B-frame B
// set the OCT contrast in both B-frames; those of B-frame A belong to the OCTA overlay.
Window StrataPanel::_octWindowOf(const qorvex::NdArray& oct) const {
    const std::array<double, 2> range = parentWindow->oct_data_range();
    return qorvex::render::contrastWindow(oct, range, ui->doubleSpinBox_bframeB_cmbar_low->value(),
                                          ui->doubleSpinBox_bframeB_cmbar_high->value());
}

Window StrataPanel::_octaWindowOf(const qorvex::NdArray& octa) const {
    const std::array<double, 2> range = parentWindow->octa_data_range();
    return qorvex::render::contrastWindow(octa, range, ui->doubleSpinBox_bframeA_cmbar_low->value(),
                                          ui->doubleSpinBox_bframeA_cmbar_high->value());
}

std::optional<std::pair<double, double>> StrataPanel::_oct_display_levels() const {
    const ArrayPtr oct = _getOctVolumeData().first;
    // Without a parent window the volume is null as well, so this one test also protects the
    // window access in _octWindowOf.
    if (!oct) return std::nullopt;
    const Window w = _octWindowOf(*oct);
    return std::pair{w.low, w.high};
}

// Turns the whole volume into bytes with a single window, so equal values get equal grey on every
// frame. Null means there is no volume, and the caller then keeps the data it has.
ArrayPtr StrataPanel::_oct_volume_as_display_uint8() const {
    const ArrayPtr oct = _getOctVolumeData().first;
    const auto levels = _oct_display_levels();
    if (!oct || !levels) return nullptr;
    return qorvex::render::grayVolume(*oct, {levels->first, levels->second});
}

qorvex::render::OverlayColorsPtr StrataPanel::_octa_overlay_colors() {
    const qorvex::plot::ColorMapPtr cmap = bframeA_cmpbar ? bframeA_cmpbar->colorMap() : nullptr;
    if (!cmap) return nullptr;
    // The table is rebuilt when the colour bar hands out another map object. The test compares
    // pointers, so a map changed in place would keep its old table until _invalidateVolumeCache
    // drops it.
    if (cmap != _cached_octa_cmap || !_cached_octa_lut) {
        _cached_octa_lut = qorvex::render::overlayColors(*cmap->lookupTable(256));
        _cached_octa_cmap = cmap;
    }
    return _cached_octa_lut;
}

bool StrataPanel::_octaShown(const ArrayPtr& octa) const {
    QCheckBox* box = parentWindow ? parentWindow->checkBox_OCTA() : nullptr;
    return octa && box && box->isChecked();
}

// ---- the redraw --------------------------------------------------------------

QVector<qorvex::host::CurvePen> StrataPanel::_curvePens(const qorvex::CurveSet& set, bool bframeA) const {
    // Gives one pen for each entry of the set, in the set's order, whether or not the curve is
    // visible.
    QVector<qorvex::host::CurvePen> pens;
    pens.reserve(static_cast<qsizetype>(set.curves.size()));
    for (const auto& entry : set.curves) {
        const QString& key = entry.first;
        qorvex::host::CurvePen pen;
        pen.width = 3.0;
        if (const BoundaryUi* b = boundaryUi(key)) {
            pen.color = b->color->color();
            pen.style = b->line->currentIndex() == 0 ? Qt::DashLine : Qt::SolidLine;
            // The panel-wide switch acts on B-frame A alone: with it off, a ticked boundary
            // disappears from A but stays in B.
            pen.visible = b->visible->isChecked() && (!bframeA || _bframeA_curves_visible);
        } else {
            // A boundary without controls in the form keeps the default colour and line style of
            // CurvePen, and cannot be hidden one by one.
            pen.visible = bframeA ? _bframeA_curves_visible : true;
        }
        pens.append(pen);
    }
    return pens;
}

// The order of the steps matters. The volume goes first because a new one moves the slow-scan
// index; B-frame A comes before B because B may reuse its image; the en-face image comes before
// the indicators laid over it. Apart from the observer, browse_mode affects only the indicators.
void StrataPanel::_refreshGUI(const UpdateUIItems& updateItems, bool browse_mode) {
    notifyRedraw(QStringLiteral("_refreshGUI"), updateItems, browse_mode);
    if (!parentWindow) return;

    const auto [oct, octa] = _getOctVolumeData();
    _ensureVolumeDataOnPlots(oct);
    const qorvex::CurveSetPtr set = parentWindow->gCurve_data();
    const int frame = _frameIndex();
    // Curves are shifted by the flattening offset only while the flattened volume is shown;
    // otherwise they would not lie on the image.
    const ArrayPtr offset = set && parentWindow->flattenedView() ? set->flatten_offset : nullptr;
    std::optional<Window> octWindow;
    // Worked out at the first use and then kept, so A and B get the same contrast in one redraw.
    // It runs inside a branch, where a failure is caught, and it dereferences oct, so the caller
    // tests that first.
    const auto octWin = [&] { return octWindow ? *octWindow : *(octWindow = _octWindowOf(*oct)); };
    // The zero set stands for "no segmentation loaded": no boundary of it is
    // drawn, in the B-frames or in 3-D.
    std::optional<bool> zeroSet;
    // Also computed once at most. It dereferences set, so each use has to come after a test for
    // null.
    const auto nothingLoaded = [&] { return zeroSet ? *zeroSet : *(zeroSet = qorvex::render::isZeroSet(*set)); };

    // Lives outside the branch because B-frame B may show the same array.
    ArrayPtr imageA;
    if (updateItems.bframeA_oct)
        branch("B-frame A", [&] {
            imageA = oct ? qorvex::render::renderTask({oct, qorvex::render::Cut::Frame, frame, octWin(), nullptr}) : nullptr;
            showImage(imgItem_bframe_oct_a, imageA);
        }, [&] { clearItem(imgItem_bframe_oct_a); });

    if (updateItems.bframeA_octa)
        branch("the OCTA overlay", [&] {
            // Stays null when OCTA is unticked, has no data or has no colour map; showImage then
            // removes the overlay left from the previous frame.
            ArrayPtr overlay;
            if (_octaShown(octa))
                if (auto colors = _octa_overlay_colors())
                    overlay = qorvex::render::renderTask(
                        {octa, qorvex::render::Cut::Frame, frame, _octaWindowOf(*octa), colors});
            showImage(imgItem_bframe_octa_a, overlay);
        }, [&] { clearItem(imgItem_bframe_octa_a); });

    if (updateItems.bframeA_curve)
        branch("the curves of B-frame A", [&] {
            if (!bframe_plot_a) return;
            bframe_plot_a->set_added_items({imgItem_bframe_oct_a.data(), imgItem_bframe_octa_a.data()});
            if (!set) {
                bframe_plot_a->clear();
                return;
            }
            // For the zero set this stays empty but still goes through set_curve and plot, which
            // is what takes earlier curves off the screen.
            qorvex::render::BFrameCurves curves;
            if (!nothingLoaded())
                curves = qorvex::render::frameCurves(*set, _curve_frame_idx(set.get()), offset,
                                                     qorvex::render::OffsetTest::Row);
            if (!curves.skipped.isEmpty())
                qCDebug(lcStrataPanel, "B-frame A leaves out: %s", qPrintable(curves.skipped.join(QStringLiteral(", "))));
            bframe_plot_a->set_curve(curves.curves, _curvePens(*set, true));
            bframe_plot_a->setVolumeGCurves(nothingLoaded() ? qorvex::host::CurveList{} : set->curves);
            QSpinBox* top = parentWindow->spinBox_roi_top();
            QSpinBox* bot = parentWindow->spinBox_roi_bot();
            if (top && bot) bframe_plot_a->set_roi(std::pair<double, double>(top->value(), bot->value()));
            bframe_plot_a->plot();
        }, [&] { if (bframe_plot_a) bframe_plot_a->clear(); });

    if (updateItems.bframeB_oct)
        branch("B-frame B", [&] {
            ArrayPtr image;
            if (oct) {
                if (bframe_b_type == QLatin1String("Fast")) {
                    // In Fast mode both views show the same frame. If A was drawn in this pass its
                    // array is shared instead of cut twice; after a failed cut it is null and B is
                    // emptied too. If A was not asked for, B cuts the frame itself.
                    image = updateItems.bframeA_oct
                                ? imageA
                                : qorvex::render::renderTask({oct, qorvex::render::Cut::Frame, frame, octWin(), nullptr});
                } else {
                    _clamp_slow_scan_idx();
                    image = qorvex::render::renderTask(
                        {oct, qorvex::render::Cut::SlowScan, _bframe_b_slow_idx, octWin(), nullptr});
                }
            }
            showImage(imgItem_bframe_oct_b, image);
        }, [&] { clearItem(imgItem_bframe_oct_b); });

    if (updateItems.bframeB_curve)
        branch("the curves of B-frame B", [&] {
            if (!bframe_plot_b) return;
            bframe_plot_b->set_added_items(imgItem_bframe_oct_b.data());
            if (!set) {
                bframe_plot_b->clear();
                return;
            }
            const bool fast = bframe_b_type == QLatin1String("Fast");
            // Clamped here as well because this branch can run without the image branch, as it
            // does in the light pass of request_bframe_refresh.
            if (!fast) _clamp_slow_scan_idx();
            qorvex::render::BFrameCurves curves;
            if (!nothingLoaded())
                curves = fast ? qorvex::render::frameCurves(*set, _curve_frame_idx(set.get()), offset,
                                                            qorvex::render::OffsetTest::WholeCurve)
                              : qorvex::render::slowScanCurves(*set, _bframe_b_slow_idx, offset);
            if (!curves.skipped.isEmpty())
                qCDebug(lcStrataPanel, "B-frame B leaves out: %s", qPrintable(curves.skipped.join(QStringLiteral(", "))));
            bframe_plot_b->set_curve(curves.curves, _curvePens(*set, false));
            bframe_plot_b->setVolumeGCurves(nothingLoaded() ? qorvex::host::CurveList{} : set->curves);
            bframe_plot_b->plot();
        }, [&] { if (bframe_plot_b) bframe_plot_b->clear(); });

    // Heavy views drawn here void the background jobs in flight; what those
    // jobs still owed for other views is asked for again.
    const HeavyViews drawn = heavyOf(updateItems);
    // Suppose a job still owes A and B and this pass drew only A: B comes back in again and is
    // scheduled with the present state. The light pass of request_bframe_refresh draws no heavy
    // view and so leaves running jobs alone.
    if (drawn.any()) {
        const HeavyViews again = _bframe_scheduler.drawnSynchronously(drawn);
        if (again.any()) _schedule_bframe_pixel_work(again);
    }

    if (updateItems.enfaceA_img)
        branch("the en-face image", [&] { _refreshEnfaceImage(set); }, [&] { clearItem(imgItem_enface); });
    if (updateItems.enfaceA_interp)
        branch("the interpolation overlay", [&] { _refreshEnfaceInterp(); },
               [&] { clearItem(imgItem_enface_interp_line); });
    if (updateItems.enfaceA_indicators)
        branch("the en-face indicators", [&] { _refreshEnfaceIndicators(set, browse_mode); }, [&] {
            // Dropping the flag makes the next browse step take the full path instead of building
            // on a half-finished plot.
            _enface_indicator_ready = false;
            if (enface_plot) enface_plot->clear();
        });
    // The test of set must stay in front, since nothingLoaded dereferences it. No set and the zero
    // set both arrive as null, which empties the view.
    if (updateItems.enfaceB_img)
        branch("the 3-D view", [&] { _refresh3DSurfaces(set && !nothingLoaded() ? set : nullptr); }, [] {});
}

// ---- en-face and 3-D branches ---------------------------------------------------

void StrataPanel::_refreshEnfaceImage(const qorvex::CurveSetPtr& set) {
    // Without a curve set the projection modes are emptied too, not just the layer mode.
    if (!set) {
        clearItem(imgItem_enface);
        return;
    }
    if (_enface_mode != QLatin1String("layer")) {
        _refresh_enface_projection();
        return;
    }
    const ArrayPtr slab = set->curve(_get_slab_key());
    // A set may lack the chosen boundary. That is no failure, so it is logged at debug level and
    // the old image is removed.
    if (!slab) {
        qCDebug(lcStrataPanel, "The curve set has no boundary %s for the en-face view", qPrintable(_get_slab_key()));
        clearItem(imgItem_enface);
        return;
    }
    _show_enface_layer(*set, slab);
}

void StrataPanel::_refreshEnfaceInterp() {
    ArrayPtr marks;
    if (_enface_mode == QLatin1String("layer") && interp_key_curve_ranges)
        if (const auto it = interp_key_curve_ranges->find(_get_slab_key()); it != interp_key_curve_ranges->end())
            marks = it->second;
    // Marks belong to one boundary in layer mode. In another mode, or for a boundary without
    // marks, the overlay is emptied so that old marks do not stay over a different image.
    if (!marks) {
        clearItem(imgItem_enface_interp_line);
        return;
    }
    _show_enface_overlay(*marks);
}

void StrataPanel::_refreshEnfaceIndicators(const qorvex::CurveSetPtr& set, bool browse_mode) {
    if (!enface_plot) return;
    if (!set) {
        _enface_indicator_ready = false;
        enface_plot->clear();
        return;
    }
    QSpinBox* spin = parentWindow->spinBox_frameIdx();
    const int v = spin ? spin->value() : 1;
    if (_enface_mode == QLatin1String("layer")) {
        if (const ArrayPtr slab = set->curve(_get_slab_key())) _update_enface_square_state(slab);
    } else if (_enface_proj_img) {
        _update_enface_square_state(_enface_proj_img);
    }
    // The 1-based frame number is scaled to display units: frame 10 at a scale of 2.0 gives 20.
    // Both coordinates get this value, so it holds whichever way the indicator runs.
    const double pos = v * _enface_frame_scale;
    const std::vector<QGraphicsObject*> items = _enface_indicator_items();
    // The short path for browsing moves the indicator and leaves levels, plot size, transposition
    // and direction alone. It relies on an earlier full pass having set them, which is what the
    // ready flag records.
    if (browse_mode && _enface_indicator_ready) {
        // With signals blocked, a move made by the panel is not reported back to it as if the user
        // had dragged the indicator.
        const QSignalBlocker blocker(enface_plot);
        enface_plot->set_added_items(items);
        enface_plot->setIndicatorPos(QPointF(pos, pos));
        enface_plot->plot();
        return;
    }
    if (imgItem_enface) {
        const std::vector<double> levels = _enface_display_levels();
        // A list of any other length leaves the item's levels as they are.
        if (levels.size() == 2) imgItem_enface->setLevels(levels[0], levels[1]);
    }
    enface_plot->set_added_items(items);
    enface_plot->setPlotSize(QSizeF(_enface_display_side, _enface_display_side));
    {
        // The blocked scope begins after setPlotSize, so signals from the resize still go out
        // while those of the indicator do not.
        const QSignalBlocker blocker(enface_plot);
        enface_plot->setIndicatorPos(QPointF(pos, pos));
        enface_plot->setTransposed(isTranspose);
        enface_plot->setDirection(indicatorDirection);
        enface_plot->plot();
    }
    // Set last, so that a first pass that throws halfway does not count as ready.
    _enface_indicator_ready = true;
}

void StrataPanel::_refresh3DSurfaces(const qorvex::CurveSetPtr& set) {
    if (!has3DView()) return;
    if (!set) {
        _clear_3d_surfaces();  // empties and hides every surface and renders; the camera stays
        return;
    }
    if (ui->checkBox_all_curves_3d->isChecked()) _show_3d_boundary_surfaces(*set);
    else _show_3d_slab_surface(*set);
    // The camera is placed before the render, so the new surfaces first appear from the right
    // viewpoint.
    _apply_default_3d_camera();
    _render_3d_view();
}

// ---- background B-frame pixel work ---------------------------------------------

void StrataPanel::request_bframe_refresh(const UpdateUIItems& updateItems, bool browse_mode) {
    notifyRedraw(QStringLiteral("request_bframe_refresh"), updateItems, browse_mode);
    const HeavyViews heavy = heavyOf(updateItems);
    if (!heavy.any()) {
        _refreshGUI(updateItems, browse_mode);
        return;
    }
    // The light pass goes first. Curves and indicators follow the pointer at once while the pixels
    // catch up, and a new volume is handed to the plots, which resets the slow-scan index, before
    // the scene copies that index.
    UpdateUIItems light = updateItems;
    light.bframeA_oct = light.bframeA_octa = light.bframeB_oct = false;
    _refreshGUI(light, browse_mode);
    _schedule_bframe_pixel_work(heavy);
}

void StrataPanel::_schedule_bframe_pixel_work(HeavyViews heavy) {
    if (!parentWindow) return;
    const auto [oct, octa] = _getOctVolumeData();
    if (bframe_b_type != QLatin1String("Fast")) _clamp_slow_scan_idx();
    qorvex::render::BFrameScene scene;
    scene.oct = oct;
    scene.octa = octa;
    scene.showOcta = _octaShown(octa);
    scene.frameIndex = _frameIndex();
    scene.slowB = bframe_b_type != QLatin1String("Fast");
    scene.slowIndex = _bframe_b_slow_idx;
    // Contrast and colours are passed as functions, so their cost arises only when they are
    // called. They read widgets and the colour cache and must therefore run on the GUI thread.
    // Each window function holds its own pointer to the volume and dereferences it, so it may be
    // called only when that volume exists.
    scene.octWindow = [this, oct = oct] { return _octWindowOf(*oct); };
    scene.octaWindow = [this, octa = octa] { return _octaWindowOf(*octa); };
    scene.overlayColors = [this] { return _octa_overlay_colors(); };
    const auto step = _bframe_scheduler.schedule(scene, heavy);
    // Views the scheduler wants emptied are cleared now, without waiting for the worker.
    if (step.clear.a_oct) clearItem(imgItem_bframe_oct_a);
    if (step.clear.b_oct) clearItem(imgItem_bframe_oct_b);
    if (step.clear.a_octa) clearItem(imgItem_bframe_octa_a);
    // The worker is created by the first real job, so a panel that never needs one has none.
    if (step.job) _bframe_worker_instance()->submit(*step.job);
}

qorvex::render::BFrameRefreshWorker* StrataPanel::_bframe_worker_instance() {
    if (!_bframe_worker) {
        _bframe_worker = new qorvex::render::BFrameRefreshWorker(this);
        // Naming the panel as context makes the result arrive on the panel's thread and ends the
        // connection with the panel. The Guard keeps an exception from escaping into Qt's event
        // loop.
        connect(_bframe_worker, &qorvex::render::BFrameRefreshWorker::resultReady, this,
                [this](quint64 token, qorvex::render::BFrameResultPtr result, const QString& error) {
                    qorvex::Guard(lcStrataPanel, "_on_bframe_result").run([&] { _on_bframe_result(token, result, error); });
                });
        connect(_bframe_worker, &qorvex::render::BFrameRefreshWorker::finished, _bframe_worker,
                &qorvex::render::BFrameRefreshWorker::pump_pending);
    }
    return _bframe_worker;
}

void StrataPanel::_on_bframe_result(quint64 token, const qorvex::render::BFrameResultPtr& payload,
                                    const QString& error) {
    // A job overtaken by a newer request or by a direct draw has a token that is no longer
    // accepted; its pixels are dropped so that they cannot replace newer ones.
    if (!_bframe_scheduler.accept(token)) return;
    if (!error.isEmpty() || !payload) {
        if (!error.isEmpty()) qCWarning(lcStrataPanel, "B-frame pixel work failed: %s", qPrintable(error));
        // After a failed job the three images are drawn directly, where each has its own error
        // handling, so one bad view does not take the others with it.
        _refreshGUI(UpdateUIItems{.bframeA_oct = true, .bframeB_oct = true, .bframeA_octa = true});
        return;
    }
    // There are two levels of absence: an unset field means the job did not cover that view and
    // its image stays, while a set field holding a null array empties the view.
    if (payload->a_oct) showImage(imgItem_bframe_oct_a, *payload->a_oct);
    if (payload->b_oct) showImage(imgItem_bframe_oct_b, *payload->b_oct);
    else if (payload->b_reuses_a && payload->a_oct) showImage(imgItem_bframe_oct_b, *payload->a_oct);
    if (payload->a_octa) showImage(imgItem_bframe_octa_a, *payload->a_octa);
}

void StrataPanel::_refreshBrowseFrame() {
    const int frame = _frameIndex();
    // Repeated notices for the same frame stop here. A reset of the remembered index to -1 lets
    // the same frame through again.
    if (frame == _last_browse_frame_idx) return;
    _last_browse_frame_idx = frame;
    QCheckBox* octaBox = parentWindow ? parentWindow->checkBox_OCTA() : nullptr;
    // The en-face image and the 3-D view are not flagged and stay as they are while the user
    // browses; only the en-face indicators move.
    request_bframe_refresh(UpdateUIItems{.bframeA_oct = true,
                                         .bframeA_curve = true,
                                         .bframeB_oct = true,
                                         .bframeA_octa = octaBox && octaBox->isChecked(),
                                         .bframeB_curve = true,
                                         .enfaceA_indicators = true},
                           true);
}

// ---- image stacks with the panel contrast ---------------------------------------

// Saved stacks carry the panel's contrast: the views show every frame as
// grey bytes through the OCT window, and so does the file.
void StrataPanel::_bind_plot_stack_save_window(qorvex::host::CurveEditorPlot* plot) {
    // The levels are worked out at each call, so later changes of the spin boxes count. The
    // function holds a bare pointer to the panel, so the plot must not call it once the panel is
    // gone.
    plot->setDisplayLevelsProvider([this] { return _oct_display_levels(); });
    connect(plot, &qorvex::host::CurveEditorPlot::sigStackSaveRequested, this,
            [this, plot = QPointer<qorvex::host::CurveEditorPlot>(plot)](
                const QString& saveType, const qorvex::plot::StackWriteRequest& request) {
                qorvex::Guard(lcStrataPanel, "_start_save_worker").run(
                           [&] { _start_save_worker(_stack_with_panel_contrast(plot, saveType, request)); });
            });
}

qorvex::plot::StackWriteRequest StrataPanel::_stack_with_panel_contrast(const qorvex::host::CurveEditorPlot* plot,
                                                                        const QString& saveType,
                                                                        qorvex::plot::StackWriteRequest request) const {
    // The null test matters: if the plot and bframe_plot_b were both gone, the two null pointers
    // would compare equal.
    if (plot && plot == bframe_plot_b && bframe_b_type == QLatin1String("Slow")) {
        auto [stack, curves] = _slow_scan_volume_for_save();
        if (!stack) return request;
        request.volume = std::move(stack);
        // The levels must change together with the volume. The new data are bytes with the
        // contrast already applied, and the old levels would stretch them a second time.
        request.levels = kByteLevels;
        // The plot's curves run along frames, not along the slow-scan pages.
        request.curves.clear();
        if (saveType == QLatin1String("stack_with_curve") && curves) request.curves = std::move(*curves);
        return request;
    }
    if (request.volume)
        if (ArrayPtr bytes = _oct_volume_as_display_uint8()) {
            request.volume = std::move(bytes);
            request.levels = kByteLevels;
        }
    return request;
}

// The user picks the file and the stack is written there; a failed write is
// reported in a message box.
void StrataPanel::_start_save_worker(const qorvex::plot::StackWriteRequest& request) {
    const QString title = QStringLiteral("Save Image Stack");
    const qorvex::FileChoice choice =
        qorvex::prompter().getSaveFileName(this, title, QString(), QStringLiteral("TIFF stack (*.tif *.tiff)"));
    // An empty path means that the user cancelled, which is not reported as an error.
    if (choice.path.isEmpty()) return;
    try {
        // The file is written within this call, on the calling thread, so the method returns only
        // when the write has ended or failed.
        qorvex::plot::writeTiffStack(choice.path, request);
    } catch (const std::exception& e) {
        qCWarning(lcStrataPanel, "image stack not saved: %s", e.what());
        qorvex::prompter().critical(
            this, title, QStringLiteral("The image stack could not be saved: %1").arg(QString::fromUtf8(e.what())));
    }
}

std::pair<ArrayPtr, std::optional<std::vector<ArrayPtr>>> StrataPanel::_slow_scan_volume_for_save() const {
    const ArrayPtr oct = _getOctVolumeData().first;
    // A slow-scan cut needs a column dimension, so a volume with fewer than three dimensions gives
    // a null stack and the request is saved unchanged.
    if (!oct || oct->ndim() < 3) return {};
    const auto levels = _oct_display_levels();
    if (!levels) return {};
    ArrayPtr stack = qorvex::render::slowScanStack(*oct, {levels->first, levels->second});
    const qorvex::CurveSetPtr set = parentWindow->gCurve_data();
    if (!set || set->curves.empty()) return {stack, std::nullopt};
    // Uses the same flattened test as _getOctVolumeData, so the curves fit the volume the stack
    // was cut from. parentWindow needs no test here, because a volume was obtained through it
    // above.
    const ArrayPtr offset = parentWindow->flattenedView() ? set->flatten_offset : nullptr;
    return {stack, qorvex::render::slowScanStackCurves(*set, offset)};
}
