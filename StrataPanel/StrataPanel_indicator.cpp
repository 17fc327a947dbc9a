// The en-face frame indicator and the slow-scan cut of B-frame B.

#include "StrataPanel/StrataPanel.h"

void StrataPanel::onIndicatorChanged(QPointF /*indx*/) {}

int StrataPanel::_slow_ascan_count() const { return 1; }

void StrataPanel::_clamp_slow_scan_idx() {}

void StrataPanel::_setSlowScanIdx(int /*idx*/, bool /*refresh*/) {}

std::vector<QGraphicsObject*> StrataPanel::_enface_indicator_items() { return {}; }

void StrataPanel::_setFrameIdxFromIndicator(double /*frame_idx*/) {}
