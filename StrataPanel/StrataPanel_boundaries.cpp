// Boundary visibility, line style, colour-map choices and the curve corrector.
// None of these draws by itself: each turns its change into one synchronous
// redraw, or into one call on B-frame B's plot.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"

#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/curve_editor_plot.h"

#include <QCheckBox>

namespace {

// Unblocks a box's signals when it goes out of scope, whatever the box's
// state was before (unlike QSignalBlocker, which restores it).
class UnblockOnExit {
public:
    explicit UnblockOnExit(QObject* object) : m_object(object) { m_object->blockSignals(true); }
    ~UnblockOnExit() { m_object->blockSignals(false); }
    UnblockOnExit(const UnblockOnExit&) = delete;
    UnblockOnExit& operator=(const UnblockOnExit&) = delete;

private:
    QObject* m_object;
};

}  // namespace

void StrataPanel::on_changedAllLayerVisibility(int state) {
    for (const BoundaryUi& boundary : curve_ui_mapping) {
        const UnblockOnExit unblock(boundary.visible);
        if (state == Qt::Checked) boundary.visible->setChecked(true);
        else if (state == Qt::Unchecked) boundary.visible->setChecked(false);
    }
    on_changedLayerVisibility(state);
}

void StrataPanel::on_changedLayerVisibility(int /*state*/) {
    const bool slab_changed = _sync_enface_slab_combobox();
    _refreshGUI(UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true, .enfaceA_img = slab_changed,
                              .enfaceA_interp = slab_changed, .enfaceB_img = slab_changed});
}

void StrataPanel::on_changedLayerBoundryStyle() {
    _refreshGUI(UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true});
}

void StrataPanel::onCorrector_changed(const QString& text) {
    if (bframe_plot_b) bframe_plot_b->setEditorType(text);
}

void StrataPanel::onColormap_changed(qorvex::plot::ColorBar* bar) {
    if (!bar) return;
    if (bar == enfaceA_cmpbar) {
        _apply_enface_display_levels();
        if (_enface_mode == QLatin1String("layer")) {
            _surface_cmap = bar->colorMap();
            _refreshGUI(UpdateUIItems{.enfaceB_img = true});
        }
    } else if (bar == bframeA_cmpbar) {
        _refreshGUI(UpdateUIItems{.bframeA_octa = true});
    } else if (bar == bframeB_cmpbar) {
        const qorvex::plot::ColorMapPtr map = bar->colorMap();
        qCInfo(lcStrataPanel, "BFrame A: %s", qUtf8Printable(map ? map->name() : QStringLiteral("None")));
    }
}
