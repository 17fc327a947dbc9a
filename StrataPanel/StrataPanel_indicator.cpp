// The en-face frame indicator and the slow-scan cut of B-frame B.

#include "StrataPanel/StrataPanel.h"

#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

void StrataPanel::onIndicatorChanged(QPointF /*indx*/) {}

int StrataPanel::_slow_ascan_count() const {
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    if (const qorvex::ArrayPtr oct = _getOctVolumeData().first; oct && oct->ndim() >= 3)
        return static_cast<int>(std::min(oct->dim(2), kMax));
    const qorvex::CurveSetPtr set = parentWindow ? parentWindow->gCurve_data() : nullptr;
    if (set && !set->curves.empty()) {
        const qorvex::ArrayPtr& first = set->curves.front().second;
        if (first && first->ndim() >= 2) return static_cast<int>(std::min(first->dim(1), kMax));
    }
    return 1;
}

void StrataPanel::_clamp_slow_scan_idx() {
    _bframe_b_slow_idx = std::clamp(_bframe_b_slow_idx, 0, std::max(_slow_ascan_count(), 1) - 1);
}

void StrataPanel::_setSlowScanIdx(int /*idx*/, bool /*refresh*/) {}

std::vector<QGraphicsObject*> StrataPanel::_enface_indicator_items() { return {}; }

void StrataPanel::_setFrameIdxFromIndicator(double frame_idx) {
    QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
    if (!spin || std::isnan(frame_idx)) return;
    const int frame = static_cast<int>(std::trunc(std::clamp(frame_idx, double(INT_MIN), double(INT_MAX))));
    if (spin->value() == frame) return;
    if (parentWindow->_isCtrlBrowseActive()) {
        {
            const QSignalBlocker blocker(spin);
            spin->setValue(frame);
        }
        parentWindow->_scheduleBrowseRefresh();
        return;
    }
    spin->setValue(frame);
}
