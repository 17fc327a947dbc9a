// The colour windows of the B-frame and en-face colour bars.

#include "StrataPanel/StrataPanel.h"

void StrataPanel::onDoubleSpinBox_bframeA_cmbar_low_changed() {}

void StrataPanel::onDoubleSpinBox_bframeA_cmbar_heigh_changed() {}

void StrataPanel::onDoubleSpinBox_bframeB_cmbar_low_changed() {}

void StrataPanel::onDoubleSpinBox_bframeB_cmbar_heigh_changed() {}

void StrataPanel::onDoubleSpinBox_enfaceA_cmbar_low_changed() {}

void StrataPanel::onDoubleSpinBox_enfaceA_cmbar_heigh_changed() {}
