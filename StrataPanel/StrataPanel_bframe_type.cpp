// B-frame B's fast and slow views, and the layout of the two B-frame docks.

#include "StrataPanel/StrataPanel.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/dock_area.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>

namespace {

// The tooltip is set even when getIcon finds no icon for the name; the button then keeps the icon
// it had.
void setButtonIcon(QPushButton* button, const QString& name, const QString& tip) {
    if (const auto icon = StrataPanel::getIcon(name)) button->setIcon(*icon);
    button->setToolTip(tip);
}

}  // namespace

// Flips B-frame B between the fast and slow views. The new type is stored first because
// _sync_bframe_b_corrector_menu reads it to decide what the menu offers. The icon stands for the
// view now shown, the tooltip for the one the next click brings.
void StrataPanel::onChangeBframeType() {
    if (bframe_b_type == QLatin1String("Fast")) {
        bframe_b_type = QStringLiteral("Slow");
        setButtonIcon(ui->pushButton_bframe_type, QStringLiteral("slow"), QStringLiteral("Change to Fast Scan View"));
        // The slow cut has one value per frame, and _on_SegData_Edited refuses edits made in it,
        // so the editor menu and the corrector are switched off together.
        if (bframe_plot_b) bframe_plot_b->setEnableEditorMenu(false);
        m_boundaries->setCorrectorAvailable(false);
    } else {
        bframe_b_type = QStringLiteral("Fast");
        setButtonIcon(ui->pushButton_bframe_type, QStringLiteral("fast"), QStringLiteral("Change to Slow Scan View"));
        if (bframe_plot_b) bframe_plot_b->setEnableEditorMenu(true);
        m_boundaries->setCorrectorAvailable(true);
    }
    _sync_bframe_b_corrector_menu();
    _clamp_slow_scan_idx();
    _refreshGUI(UpdateUIItems{.bframeB_oct = true, .bframeA_octa = true, .bframeB_curve = true,
                              .enfaceA_indicators = true});
}

void StrataPanel::_sync_bframe_b_corrector_menu() {
    const bool fast = bframe_b_type != QLatin1String("Slow");
    QMenu* menu = bframe_plot_b ? bframe_plot_b->menu() : nullptr;
    if (!menu) return;
    for (QAction* action : menu->actions()) {
        const QString text = action->text();
        const bool corrector = text.startsWith(QLatin1String("Corrector:"));
        // The match is case-sensitive, and entries with neither prefix are left as they are.
        if (!corrector && !text.startsWith(QLatin1String("correction:"))) continue;
        action->setVisible(fast);
        if (!fast) {
            action->setEnabled(false);
            action->setChecked(false);
        } else if (corrector) {
            // Only "Corrector:" entries are enabled here; the correction modes get theirs from the
            // loop below. Check marks cleared for the slow view are not set again in this loop.
            action->setEnabled(true);
        }
    }
    // A non-null menu implies a non-null bframe_plot_b, so neither branch tests the plot again.
    if (fast) {
        for (QAction* action : bframe_plot_b->correctionModeActions()) {
            action->setEnabled(true);
            action->setVisible(true);
        }
        bframe_plot_b->syncCorrectionModeMenu();
    } else {
        bframe_plot_b->setCurveSelectionMode(QStringLiteral("auto"));
    }
}

// B-frame B's dock is the one moved, placed relative to A's. The flag changes only after a move,
// so a call made before the docks exist leaves it alone.
void StrataPanel::onChangeBframeLayout() {
    if (!view_dock_area || !dock_bframe_a || !dock_bframe_b) return;
    if (_bframe_docks_vertical) {
        view_dock_area->moveDock(dock_bframe_b, DockArea::Position::Right, dock_bframe_a);
        _bframe_docks_vertical = false;
        setButtonIcon(ui->pushButton_layoutdirection, QStringLiteral("hlayout"),
                      QStringLiteral("Change to Vertical Layout"));
    } else {
        view_dock_area->moveDock(dock_bframe_b, DockArea::Position::Bottom, dock_bframe_a);
        _bframe_docks_vertical = true;
        setButtonIcon(ui->pushButton_layoutdirection, QStringLiteral("vlayout"),
                      QStringLiteral("Change to Horizontal Layout"));
    }
}
