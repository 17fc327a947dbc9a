// The redraws the panel carries out: _refreshGUI hands each view its parts
// (the B-frames, then the en-face view, then the 3-D view), and interactive
// requests send the heavy B-frame pixel work to the background. Every branch
// runs on its own: a failure is logged and clears the view it was drawing.
// Also the frame and slow-scan cut the en-face indicator and 3-D picks select.

#include "StrataPanel/HostReads.h"
#include "StrataPanel/RedrawBranch.h"
#include "StrataPanel/StrataPanel.h"

#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/render/bframe_curves.h"

#include <QCheckBox>
#include <QSpinBox>

using strata_panel::branch;

void StrataPanel::notifyRedraw(const QString& kind, const UpdateUIItems& items, bool browse_mode) const {
    if (m_redrawObserver) m_redrawObserver(kind, items, browse_mode);
}

void StrataPanel::_ensureVolumeDataOnPlots(const qorvex::ArrayPtr& oct_data) {
    m_bframes->_ensureVolumeDataOnPlots(oct_data);
}

void StrataPanel::_refreshGUI(const UpdateUIItems& updateItems, bool browse_mode) {
    notifyRedraw(QStringLiteral("_refreshGUI"), updateItems, browse_mode);
    if (!parentWindow) return;
    m_bframes->refresh(updateItems);

    const qorvex::CurveSetPtr set = parentWindow->gCurve_data();
    if (updateItems.enfaceA_img)
        branch("the en-face image", [&] { m_enface->_refreshEnfaceImage(set); }, [&] {
            if (auto* image = m_enface->widgets().image) image->clear();
        });
    if (updateItems.enfaceA_interp)
        branch("the interpolation overlay", [&] { m_enface->_refreshEnfaceInterp(m_ai->interp_key_curve_ranges); }, [&] {
            if (auto* marks = m_enface->widgets().marksImage) marks->clear();
        });
    if (updateItems.enfaceA_indicators)
        branch("the en-face indicators", [&] { m_enface->_refreshEnfaceIndicators(set, browse_mode); }, [&] {
            m_enface->_enface_indicator_ready = false;
            if (auto* plot = m_enface->widgets().plot) plot->clear();
        });
    // The zero set stands for "no segmentation loaded": no boundary of it is
    // drawn in 3-D.
    if (updateItems.enfaceB_img)
        branch("the 3-D view", [&] {
            const qorvex::CurveSetPtr shown = set && !qorvex::render::isZeroSet(*set) ? set : nullptr;
            m_surfaces->_refresh3DSurfaces(shown, shown && m_surfaces->has3DView() ? m_enface->surfaceLook() : SurfaceLook{});
        }, [] {});
}

void StrataPanel::request_bframe_refresh(const UpdateUIItems& updateItems, bool browse_mode) {
    notifyRedraw(QStringLiteral("request_bframe_refresh"), updateItems, browse_mode);
    const qorvex::render::HeavyViews heavy{updateItems.bframeA_oct, updateItems.bframeA_octa, updateItems.bframeB_oct};
    if (!heavy.any()) {
        _refreshGUI(updateItems, browse_mode);
        return;
    }
    UpdateUIItems light = updateItems;
    light.bframeA_oct = light.bframeA_octa = light.bframeB_oct = false;
    _refreshGUI(light, browse_mode);
    m_bframes->_schedule_bframe_pixel_work(heavy);
}

void StrataPanel::_refreshBrowseFrame() {
    const int frame = strata_panel::hostFrameIndex(parentWindow.get());
    if (frame == _last_browse_frame_idx) return;
    _last_browse_frame_idx = frame;
    QCheckBox* octaBox = parentWindow ? parentWindow->checkBox_OCTA() : nullptr;
    request_bframe_refresh(UpdateUIItems{.bframeA_oct = true,
                                         .bframeA_curve = true,
                                         .bframeB_oct = true,
                                         .bframeA_octa = octaBox && octaBox->isChecked(),
                                         .bframeB_curve = true,
                                         .enfaceA_indicators = true},
                           true);
}

void StrataPanel::onCutPicked(double frame, std::optional<int> slowIndex) {
    const bool changed = slowIndex && m_bframes->_setSlowScanIdx(*slowIndex, false);
    QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
    const int prev = spin ? spin->value() : 0;
    strata_panel::_setFrameIdxFromIndicator(parentWindow.get(), frame);
    if (changed && spin && spin->value() == prev)
        request_bframe_refresh(UpdateUIItems{.bframeB_oct = true, .bframeB_curve = true, .enfaceA_indicators = true});
}

void StrataPanel::_apply_3d_pick_to_frames(double world_x, double world_y) {
    const strata_panel::PickTarget target = m_enface->pickTarget(world_x, world_y);
    QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
    if (!spin) return;
    const bool changed = target.ascan != m_bframes->_bframe_b_slow_idx;
    m_bframes->_bframe_b_slow_idx = target.ascan;
    const int previous = spin->value();
    strata_panel::_setFrameIdxFromIndicator(parentWindow.get(), target.frameNumber);
    // A new frame redraws B-frame B through the frame change; on the same
    // frame only the slow-scan cut moved.
    if (changed && spin->value() == previous)
        _refreshGUI(UpdateUIItems{.bframeB_oct = true, .bframeB_curve = true, .enfaceA_indicators = true});
}
