// Redraw requests of the four views and the B-frame pixel work.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanel_guard.h"

#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/stack_writer.h"
#include "qorvex/widgets/prompter.h"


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

// A B-frame plot asks for its stack to be saved: the user picks the file and
// the stack is written there; a failed write is reported in a message box.
void StrataPanel::_bind_plot_stack_save_window(qorvex::host::CurveEditorPlot* plot) {
    connect(plot, &qorvex::host::CurveEditorPlot::sigStackSaveRequested, this,
            [this](const QString&, const qorvex::plot::StackWriteRequest& request) {
                panelGuard("_start_save_worker", [&] {
                    const QString title = QStringLiteral("Save Image Stack");
                    const qorvex::FileChoice choice = qorvex::prompter().getSaveFileName(
                        this, title, QString(), QStringLiteral("TIFF stack (*.tif *.tiff)"));
                    if (choice.path.isEmpty()) return;
                    try {
                        qorvex::plot::writeTiffStack(choice.path, request);
                    } catch (const std::exception& e) {
                        qCWarning(lcStrataPanel, "image stack not saved: %s", e.what());
                        qorvex::prompter().critical(
                            this, title, QStringLiteral("The image stack could not be saved: %1").arg(QString::fromUtf8(e.what())));
                    }
                });
            });
}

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
