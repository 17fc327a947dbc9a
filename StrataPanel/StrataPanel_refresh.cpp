// Redraw requests of the four views and the B-frame pixel work.

#include "StrataPanel/StrataPanel.h"


void StrataPanel::notifyRedraw(const QString& kind, const UpdateUIItems& items, bool browse_mode) const {
    if (m_redrawObserver) m_redrawObserver(kind, items, browse_mode);
}

void StrataPanel::_refreshGUI(const UpdateUIItems& updateItems, bool browse_mode) {
    notifyRedraw(QStringLiteral("_refreshGUI"), updateItems, browse_mode);
}

void StrataPanel::request_bframe_refresh(const UpdateUIItems& updateItems, bool browse_mode) {
    notifyRedraw(QStringLiteral("request_bframe_refresh"), updateItems, browse_mode);
}

void StrataPanel::_refreshBrowseFrame() {}

void StrataPanel::_bind_plot_stack_save_window(qorvex::host::CurveEditorPlot* /*plot*/) {}

void StrataPanel::_invalidateVolumeCache() {
    _cached_volume_key.reset();
    _cached_octa_cmap.reset();
    _cached_octa_lut.clear();
    _last_browse_frame_idx = -1;
}

std::pair<qorvex::ArrayPtr, qorvex::ArrayPtr> StrataPanel::_getOctVolumeData() const {
    if (!parentWindow) return {};
    if (parentWindow->flattenedView())
        return {parentWindow->oct_data_flatten(), parentWindow->octa_data_flatten()};
    return {parentWindow->oct_data(), parentWindow->octa_data()};
}
