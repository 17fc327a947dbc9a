// The colour windows of the B-frame and en-face colour bars.
//
// The two spin boxes of a bar hold the lower and upper fraction of its
// window. A lower fraction at or above the upper one is moved to just below
// it (upper - 0.01), an upper fraction at or below the lower one to just above
// it (lower + 0.01). The move runs the box's own handler once more, whose
// request the outer one supersedes.

#include "StrataPanel/StrataPanel.h"
#include "ui_StrataPanelForm.h"

#include <QDoubleSpinBox>

namespace {

void keepBelow(QDoubleSpinBox* low, const QDoubleSpinBox* high) {
    if (low->value() >= high->value()) low->setValue(high->value() - 0.01);
}

void keepAbove(QDoubleSpinBox* high, const QDoubleSpinBox* low) {
    if (high->value() <= low->value()) high->setValue(low->value() + 0.01);
}

}  // namespace

void StrataPanel::onDoubleSpinBox_bframeA_cmbar_low_changed() {
    keepBelow(ui->doubleSpinBox_bframeA_cmbar_low, ui->doubleSpinBox_bframeA_cmbar_high);
    request_bframe_refresh(UpdateUIItems{.bframeA_octa = true});
}

void StrataPanel::onDoubleSpinBox_bframeA_cmbar_heigh_changed() {
    keepAbove(ui->doubleSpinBox_bframeA_cmbar_high, ui->doubleSpinBox_bframeA_cmbar_low);
    request_bframe_refresh(UpdateUIItems{.bframeA_octa = true});
}

void StrataPanel::onDoubleSpinBox_bframeB_cmbar_low_changed() {
    keepBelow(ui->doubleSpinBox_bframeB_cmbar_low, ui->doubleSpinBox_bframeB_cmbar_high);
    request_bframe_refresh(UpdateUIItems{.bframeA_oct = true, .bframeB_oct = true});
}

void StrataPanel::onDoubleSpinBox_bframeB_cmbar_heigh_changed() {
    keepAbove(ui->doubleSpinBox_bframeB_cmbar_high, ui->doubleSpinBox_bframeB_cmbar_low);
    request_bframe_refresh(UpdateUIItems{.bframeA_oct = true, .bframeB_oct = true});
}

// The en-face pair sets the display levels of the en-face image and bar;
// in the layer mode the 3-D view takes them too.
void StrataPanel::onDoubleSpinBox_enfaceA_cmbar_low_changed() {
    keepBelow(ui->doubleSpinBox_enfaceA_cmbar_low, ui->doubleSpinBox_enfaceA_cmbar_high);
    _apply_enface_display_levels();
    _refreshGUI(UpdateUIItems{.enfaceA_img = true, .enfaceB_img = _enface_mode == QLatin1String("layer")});
}

void StrataPanel::onDoubleSpinBox_enfaceA_cmbar_heigh_changed() {
    keepAbove(ui->doubleSpinBox_enfaceA_cmbar_high, ui->doubleSpinBox_enfaceA_cmbar_low);
    _apply_enface_display_levels();
    _refreshGUI(UpdateUIItems{.enfaceA_img = true, .enfaceB_img = _enface_mode == QLatin1String("layer")});
}
