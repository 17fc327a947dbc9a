// The en-face frame indicator and the slow-scan cut of B-frame B.
//
// Indicator coordinates are display pixels, 1-based on both axes: the frame
// line sits at the frame number times the frame scale, the slow-scan line at
// the A-scan index plus one times the A-scan scale.

#include "StrataPanel/PanelInteraction.h"
#include "StrataPanel/PickMapping.h"
#include "StrataPanel/StrataPanel.h"

#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"

#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Both int limits are exact as doubles, so values can be checked or clamped before the cast;
// casting a double outside the int range is undefined.
constexpr double kIntMin = std::numeric_limits<int>::min();
constexpr double kIntMax = std::numeric_limits<int>::max();

}  // namespace

// Under the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
// 4. NaN, infinities and results beyond int give nullopt.
std::optional<int> strata_panel::roundedIndex(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double r = std::nearbyint(value);
    if (r < kIntMin || r > kIntMax) return std::nullopt;
    return static_cast<int>(r);
}

// Zero, negative and non-finite scales become 1, so the divisions by it below stay defined.
double strata_panel::usableScale(double scale) { return std::isfinite(scale) && scale > 0.0 ? scale : 1.0; }

// With a scale of 2, coordinate 8 gives frame 4. With a scale of 1 the coordinate is returned
// unrounded, and _setFrameIdxFromIndicator later cuts off its fraction, so 7.9 selects frame 7.
std::optional<double> strata_panel::indicatorFrame(double coordinate, double scale) {
    if (!std::isfinite(coordinate)) return std::nullopt;
    scale = usableScale(scale);
    return scale != 1.0 ? std::nearbyint(coordinate / scale) : coordinate;
}

// Inverts the line position and returns a 0-based index: index 3 at scale 2.5 is drawn at 10, and
// 10 / 2.5 - 1 gives 3 again. Clamping happens in double, before the cast, so a far-off coordinate
// lands on the first or last A-scan. A count below 1 is treated as 1.
std::optional<int> strata_panel::indicatorSlowIndex(double coordinate, double scale, int count) {
    if (!std::isfinite(coordinate)) return std::nullopt;
    scale = usableScale(scale);
    const double k = std::nearbyint(scale != 1.0 ? coordinate / scale : coordinate) - 1.0;
    return static_cast<int>(std::clamp(k, 0.0, static_cast<double>(std::max(count, 1) - 1)));
}

// One drag can move both the frame and the slow-scan cut. A non-finite frame coordinate ends the
// call before either is touched.
void StrataPanel::onIndicatorChanged(QPointF indx) {
    const double frameCoordinate = indicatorDirection == 0 ? indx.x() : indx.y();
    const double ascanCoordinate = indicatorDirection == 0 ? indx.y() : indx.x();
    const std::optional<double> frame = strata_panel::indicatorFrame(frameCoordinate, _enface_frame_scale);
    if (!frame) return;
    bool changed = false;
    if (bframe_b_type == QLatin1String("Slow")) {
        const std::optional<int> k =
            strata_panel::indicatorSlowIndex(ascanCoordinate, _enface_ascan_scale, _slow_ascan_count());
        if (!k) return;
        changed = *k != _bframe_b_slow_idx;
        _bframe_b_slow_idx = *k;
    }
    QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
    // Read before the frame is set. If the spin box value then changes, the frame change brings
    // the redraw; the explicit request below covers a drag that moved only the cut.
    const int prev = spin ? spin->value() : 0;
    _setFrameIdxFromIndicator(*frame);
    if (changed && spin && spin->value() == prev)
        request_bframe_refresh(UpdateUIItems{.bframeB_oct = true, .bframeB_curve = true, .enfaceA_indicators = true});
}

// The volume's A-scan axis comes first, then the first curve's, then 1. Sizes are capped at the
// int maximum before the cast. An empty axis can still give 0, hence the callers' max with 1.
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

// The index is clamped before the comparison, so with 512 A-scans a request for 600 becomes 511
// and does nothing if 511 is already set.
void StrataPanel::_setSlowScanIdx(int idx, bool refresh) {
    idx = std::clamp(idx, 0, std::max(_slow_ascan_count(), 1) - 1);
    if (idx == _bframe_b_slow_idx) return;
    _bframe_b_slow_idx = idx;
    if (refresh)
        _refreshGUI(UpdateUIItems{.bframeB_oct = true, .bframeB_curve = true, .enfaceA_indicators = true});
}

std::vector<QGraphicsObject*> StrataPanel::_enface_indicator_items() { return _build_enface_indicator_items(); }

// The fraction is dropped, not rounded, and the spin box then applies its own range. Setting the
// frame already shown returns early and triggers no refresh.
void StrataPanel::_setFrameIdxFromIndicator(double frame_idx) {
    QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
    if (!spin || !std::isfinite(frame_idx)) return;
    const int frame = static_cast<int>(std::clamp(std::trunc(frame_idx), kIntMin, kIntMax));
    if (frame == spin->value()) return;
    if (parentWindow->_isCtrlBrowseActive()) {
        // During Ctrl-browsing the value changes silently and the refresh is handed to the browse
        // scheduler, so the spin box's change handlers do not run for each step.
        spin->blockSignals(true);
        spin->setValue(frame);
        spin->blockSignals(false);
        parentWindow->_scheduleBrowseRefresh();
    } else {
        spin->setValue(frame);
    }
}

void StrataPanel::_apply_3d_pick_to_frames(double world_x, double world_y) {
    // Must come first, because the geometry below copies the frame and A-scan scales that this
    // call renews.
    _sync_enface_pick_scales();
    QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
    if (!spin) return;
    strata_panel::PickGeometry geometry;
    geometry.transpose = isTranspose;
    geometry.frameScale = _enface_frame_scale;
    geometry.ascanScale = _enface_ascan_scale;
    geometry.frameMin = spin->minimum();
    geometry.frameMax = spin->maximum();
    geometry.ascanCount = _slow_ascan_count();
    const strata_panel::PickTarget target = strata_panel::mapPickToFrames(world_x, world_y, geometry);

    // The comparison and the previous frame are both taken before their values are overwritten;
    // together they decide whether a separate redraw is needed.
    const bool changed = target.ascan != _bframe_b_slow_idx;
    _bframe_b_slow_idx = target.ascan;
    const int previous = spin->value();
    _setFrameIdxFromIndicator(target.frameNumber);
    // A new frame redraws B-frame B through the frame change; on the same
    // frame only the slow-scan cut moved.
    if (changed && spin->value() == previous)
        _refreshGUI(UpdateUIItems{.bframeB_oct = true, .bframeB_curve = true, .enfaceA_indicators = true});
}
