// Drawing the en-face view: the image hand-over (transposed, squared, with
// the display levels), the redraw branches, the items kept with the frame
// indicator, the level spin boxes, and what the indicator, a 3-D pick and
// the pointer select.

#include "StrataPanel/EnfaceView.h"
#include "StrataPanel/HostReads.h"
#include "StrataPanel/PanelInteraction.h"
#include "StrataPanel/StrataPanelModule.h"
#include "StrataPanel/enface_geometry.h"

#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/render/bframe_curves.h"
#include "qorvex/utils/enface.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>

using qorvex::ArrayPtr;

// The transposition comes before the square stretch, so the stretch works on rows and columns as
// they are displayed. A null image comes back null, and an image with fewer than two axes is
// stretched without being transposed.
ArrayPtr strata_enface::squareForDisplay(const ArrayPtr& image, bool transposed) {
    if (!image) return image;
    return qorvex::enface::nearestSquareUpsample(transposed && image->ndim() >= 2 ? image->transpose({1, 0}) : image);
}

void EnfaceView::_show_enface_image(const ArrayPtr& native) {
    if (!m_image) return;
    const std::vector<double> levels = _enface_display_levels();
    m_image->setImage(strata_enface::squareForDisplay(native, isTranspose),
                             qorvex::plot::Levels{levels[0], levels[1]});
}

void EnfaceView::_show_enface_layer(const qorvex::CurveSet& set, const ArrayPtr& slab) {
    // The flatten offset is passed on only for a flattened view; otherwise it is null, even when
    // the curve set holds one.
    const ArrayPtr offset = m_host && m_host->flattenedView() ? set.flatten_offset : nullptr;
    const ArrayPtr image = qorvex::enface::layerImage(slab, strata_enface::frameConstant(set, *slab), offset);
    // The square state is taken from the native slab, not from the stretched image, because the
    // scales relate display pixels to native frames and A-scans.
    _update_enface_square_state(slab);
    _show_enface_image(image);
}

void EnfaceView::_show_enface_overlay(const qorvex::NdArray& marks) {
    if (!m_marks) return;
    // The overlay is made in the displayed orientation; only the square
    // stretch is left.
    m_marks->setImage(
        qorvex::enface::nearestSquareUpsample(strata_enface::interpOverlay(marks, isTranspose)),
        qorvex::plot::Levels{0.0, 255.0});
}

std::vector<QGraphicsObject*> EnfaceView::_enface_indicator_items() {
    // The image and the overlay are in the list in every view; the slow-scan line joins them only
    // while B-frame B is cut along the slow axis.
    std::vector<QGraphicsObject*> items{m_image.data(), m_marks.data()};
    const SlowCut cut = slowCut();
    if (!cut.slow || !m_slowLine) return items;
    // The line is rebuilt on each call from the current cut, A-scan scale and display side, so
    // callers must bring the square state up to date first or the line is placed with the old
    // scale.
    const auto line = strata_enface::slowScanLine(cut.index, _enface_ascan_scale,
                                                  m_plot ? m_plot->plotSize() : std::nullopt,
                                                  _enface_display_side, isTranspose);
    m_slowLine->setData(line.xs, line.ys);
    items.push_back(m_slowLine.data());
    return items;
}

// Only the box that was edited is corrected, measured against the other one, so the user's other
// level stays put.
void EnfaceView::_on_enface_level_spin_changed(bool lowChanged) {
    QDoubleSpinBox* low = m_controls.low;
    QDoubleSpinBox* high = m_controls.high;
    // The corrected value re-enters this slot through the box's own signal.
    if (lowChanged) {
        if (const auto v = strata_enface::correctedLowLevel(low->value(), high->value())) low->setValue(*v);
    } else if (const auto v = strata_enface::correctedHighLevel(low->value(), high->value())) {
        high->setValue(*v);
    }
    _apply_enface_display_levels();
    emit redrawRequested(UpdateUIItems{.enfaceA_img = true, .enfaceB_img = _enface_mode == QLatin1String("layer")});
}

void EnfaceView::_refreshEnfaceImage(const qorvex::CurveSetPtr& set) {
    // This check comes before the one on the mode, so the projection modes also show no image
    // without a curve set, although they take nothing else from it here.
    if (!set) {
        if (m_image) m_image->clear();
        return;
    }
    if (_enface_mode != QLatin1String("layer")) {
        _refresh_enface_projection();
        return;
    }
    // The zero set stands for "no segmentation loaded": no layer to show.
    if (qorvex::render::isZeroSet(*set)) {
        if (m_image) m_image->clear();
        return;
    }
    const ArrayPtr slab = set->curve(_get_slab_key());
    if (!slab) {
        qCDebug(lcStrataPanel, "The curve set has no boundary %s for the en-face view", qPrintable(_get_slab_key()));
        if (m_image) m_image->clear();
        return;
    }
    _show_enface_layer(*set, slab);
}

// The overlay belongs to layer mode. Another mode, no map at all, no entry for the slab boundary
// and a null entry all end in the same way: the old marks are cleared, so they can't linger over a
// different image.
void EnfaceView::_refreshEnfaceInterp(const std::optional<std::map<QString, ArrayPtr>>& ranges) {
    ArrayPtr marks;
    if (_enface_mode == QLatin1String("layer") && ranges)
        if (const auto it = ranges->find(_get_slab_key()); it != ranges->end())
            marks = it->second;
    if (!marks) {
        if (m_marks) m_marks->clear();
        return;
    }
    _show_enface_overlay(*marks);
}

// Works in two passes. The full pass sets levels, plot size, transposition and direction and then
// raises the ready flag; the short browse pass only swaps the items and moves the line. A null set
// lowers the flag, so the next redraw takes the full pass even while browsing.
void EnfaceView::_refreshEnfaceIndicators(const qorvex::CurveSetPtr& set, bool browse_mode) {
    if (!m_plot) return;
    if (!set) {
        _enface_indicator_ready = false;
        m_plot->clear();
        return;
    }
    QSpinBox* spin = m_host->spinBox_frameIdx();
    const int v = spin ? spin->value() : 1;
    // The square state is refreshed before the position and the items are worked out, since both
    // read its scales and side. Layer mode takes it from the boundary, the other modes from the
    // last projection, and without either the previous state stays.
    if (_enface_mode == QLatin1String("layer")) {
        if (const ArrayPtr slab = set->curve(_get_slab_key())) _update_enface_square_state(slab);
    } else if (_enface_proj_img) {
        _update_enface_square_state(_enface_proj_img);
    }
    // The indicator lies on the centre of the current frame's row.
    const double pos = strata_enface::indexCentre(v - 1, _enface_frame_scale, _enface_display_side);
    const std::vector<QGraphicsObject*> items = _enface_indicator_items();
    if (browse_mode && _enface_indicator_ready) {
        // Blocked so that this move, made by the program, isn't reported by the plot as if the
        // user had dragged the indicator.
        const QSignalBlocker blocker(m_plot);
        m_plot->set_added_items(items);
        m_plot->setIndicatorPos(QPointF(pos, pos));
        m_plot->plot();
        return;
    }
    if (m_image) {
        const std::vector<double> levels = _enface_display_levels();
        if (levels.size() == 2) m_image->setLevels(levels[0], levels[1]);
    }
    m_plot->set_added_items(items);
    m_plot->setPlotSize(QSizeF(_enface_display_side, _enface_display_side));
    {
        const QSignalBlocker blocker(m_plot);
        // The same value goes to both coordinates, so the frame line is right whichever axis the
        // direction makes the frame axis.
        m_plot->setIndicatorPos(QPointF(pos, pos));
        m_plot->setTransposed(isTranspose);
        m_plot->setDirection(indicatorDirection);
        m_plot->plot();
    }
    _enface_indicator_ready = true;
}

void EnfaceView::onIndicatorChanged(QPointF indx) {
    // With direction 0 (transposed) the frames run along x and the A-scans along y; otherwise it
    // is the other way round.
    const double frameCoordinate = indicatorDirection == 0 ? indx.x() : indx.y();
    const double ascanCoordinate = indicatorDirection == 0 ? indx.y() : indx.x();
    // The frame whose row is under the pointer.
    const std::optional<int> frame = strata_enface::shownIndex(frameCoordinate, _enface_frame_scale, _enface_display_side);
    // A position that falls on no frame is dropped: nothing is emitted and the indicator isn't
    // moved back.
    if (!frame) return;
    std::optional<int> k;
    // In the slow-scan view the frame and the A-scan are picked together; if the A-scan can't be
    // resolved, the frame isn't reported either.
    if (slowCut().slow) {
        k = strata_panel::indicatorSlowIndex(ascanCoordinate, _enface_ascan_scale,
                                             strata_panel::slowAscanCount(m_host.get()));
        if (!k) return;
    }
    // shownIndex counts from 0 and the signal from 1, so row index 4 is emitted as frame 5.
    emit cutPicked(*frame + 1, k);
    // The line goes where it shows the frame now shown: on its row's centre,
    // not at the pointer.
    QSpinBox* spin = m_host ? m_host->spinBox_frameIdx() : nullptr;
    if (!m_plot || !spin) return;
    // The box is read after the emit because receivers may change it. If the frame did not change,
    // the line snaps back to the row of the frame still shown.
    const double centre = strata_enface::indexCentre(spin->value() - 1, _enface_frame_scale, _enface_display_side);
    const QSignalBlocker blocker(m_plot);
    m_plot->setIndicatorPos(QPointF(centre, centre));
}

strata_panel::PickTarget EnfaceView::pickTarget(double world_x, double world_y) {
    // The scales are synchronised first because the geometry below copies them; a pick would
    // otherwise be mapped with those of an earlier image.
    _sync_enface_pick_scales();
    QSpinBox* spin = m_host ? m_host->spinBox_frameIdx() : nullptr;
    strata_panel::PickGeometry geometry;
    geometry.transpose = isTranspose;
    geometry.frameScale = _enface_frame_scale;
    geometry.ascanScale = _enface_ascan_scale;
    // Without a frame box the range shrinks to frame 1 alone.
    geometry.frameMin = spin ? spin->minimum() : 1;
    geometry.frameMax = spin ? spin->maximum() : 1;
    geometry.ascanCount = strata_panel::slowAscanCount(m_host.get());
    return strata_panel::mapPickToFrames(world_x, world_y, geometry);
}

void EnfaceView::onEnfaceMousePos(std::optional<QPointF> pos) {
    // The position and the value both of the display pixel under the pointer.
    const std::optional<QPointF> pixel =
        pos ? std::optional<QPointF>(QPointF(std::nearbyint(pos->x()), std::nearbyint(pos->y()))) : std::nullopt;
    const std::optional<QPoint> native =
        strata_enface::nativePosition(pixel, _enface_ascan_scale, _enface_frame_scale, _enface_display_side, isTranspose);
    // The value is read from the displayed image at the rounded pixel, while the coordinates shown
    // are the native ones, so both describe the same spot.
    strata_panel::_update_mouse_status(m_host.get(), QStringLiteral("Enface"), m_image, pixel, native);
}
