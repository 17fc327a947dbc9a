/*
 * Applies pen strokes and drags to one curve of a frame and picks the curve a press edits.
 * CurveEdit keeps the original frame unchanged beside a working curve: each move goes through
 * penSegment or dragCurve, then optionally through keepOrder against the original neighbours.
 * CurveSelector only chooses an index; its lock is set when the caller reports the edit through
 * edited.
 */
#include "qorvex/core/curve_editing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace qorvex::curve_editing {

// std::clamp requires low <= high, so a reversed range collapses to low.
double DepthRange::clamp(double y) const { return std::clamp(y, low, std::max(low, high)); }

// Empty spans are passed over because their stored ends would count: {5, 7} joined with the
// default {0, -1} would become {0, 7}.
ColumnSpan ColumnSpan::united(const ColumnSpan& other) const {
    if (empty()) return other;
    if (other.empty()) return *this;
    return {std::min(first, other.first), std::max(last, other.last)};
}

int columnAt(double x, int columns) {
    if (std::isnan(x) || columns <= 0) return 0;
    // Clamped while still a double, since converting an infinity or a value beyond int's range
    // would be undefined.
    return static_cast<int>(std::clamp(std::nearbyint(x), 0.0, static_cast<double>(columns - 1)));
}

ColumnSpan penSegment(Curve& curve, Point a, Point b, const DepthRange& depth) {
    const int n = static_cast<int>(curve.size());
    if (n == 0) return {};
    const int c0 = columnAt(a.x, n), c1 = columnAt(b.x, n);
    const ColumnSpan span{std::min(c0, c1), std::max(c0, c1)};
    for (int c = span.first; c <= span.last; ++c) {
        // Rounded end columns can lie outside the segment: from x = 2.4 to 4.6 the columns are 2
        // to 5, and t is held at 0 for column 2 and at 1 for column 5.
        const double t = b.x == a.x ? 1.0 : std::clamp((c - a.x) / (b.x - a.x), 0.0, 1.0);
        curve[static_cast<std::size_t>(c)] = depth.clamp(a.y + t * (b.y - a.y));
    }
    return span;
}

ColumnSpan dragCurve(Curve& curve, const Curve& before, int centre, double dy, int radius, const DepthRange& depth) {
    const int n = static_cast<int>(std::min(curve.size(), before.size()));
    if (n == 0) return {};
    radius = std::max(radius, 1);
    // The weight at exactly `radius` is zero, so the span stops one column short. Radius 3 gives
    // the weights 0.25, 0.75, 1, 0.75, 0.25.
    const ColumnSpan span{std::max(0, centre - radius + 1), std::min(n - 1, centre + radius - 1)};
    for (int c = span.first; c <= span.last; ++c) {
        const auto k = static_cast<std::size_t>(c);
        if (!std::isfinite(before[k])) continue;
        const double w = 0.5 * (1.0 + std::cos(std::numbers::pi * (c - centre) / radius));
        curve[k] = depth.clamp(before[k] + dy * w);
    }
    return span;
}

void keepOrder(Curve& curve, const std::vector<Curve>& frame, int idx, ColumnSpan span) {
    const int n = static_cast<int>(curve.size());
    for (int c = std::max(span.first, 0); c <= std::min(span.last, n - 1); ++c) {
        const auto k = static_cast<std::size_t>(c);
        if (!std::isfinite(curve[k])) continue;
        double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < frame.size(); ++j) {
            if (static_cast<int>(j) == idx || k >= frame[j].size()) continue;
            const double v = frame[j][k];
            if (!std::isfinite(v) || v <= 0.0) continue;
            if (static_cast<int>(j) < idx) lo = std::max(lo, v);
            else hi = std::min(hi, v);
        }
        // With neighbours at 40 and 60, a depth of 72 becomes 60. Crossed neighbours give lo > hi,
        // which std::clamp does not allow.
        if (lo <= hi) curve[k] = std::clamp(curve[k], lo, hi);
    }
}

int nearestCurve(const std::vector<Curve>& frame, const std::vector<bool>& visible, Point p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return -1;
    const double col = std::nearbyint(p.x);
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i < visible.size() && !visible[i]) continue;
        if (col < 0.0 || col >= static_cast<double>(frame[i].size())) continue;
        const double v = frame[i][static_cast<std::size_t>(col)];
        if (!std::isfinite(v)) continue;
        const double d = std::abs(v - p.y);
        // The strict comparison gives a tie to the shallower position in the list.
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// --- CurveSelector

void CurveSelector::setMode(Selection mode) {
    m_mode = mode;
    if (mode == Selection::Auto) m_locked = -1;
}

int CurveSelector::pick(const std::vector<Curve>& frame, const std::vector<bool>& visible, Point p) const {
    if (m_mode == Selection::Locked && m_locked >= 0 && static_cast<std::size_t>(m_locked) < frame.size()) {
        const auto k = static_cast<std::size_t>(m_locked);
        // A hidden locked curve falls through to the nearest one, but the lock stays until edited
        // replaces it.
        if (k >= visible.size() || visible[k]) return m_locked;
    }
    return nearestCurve(frame, visible, p);
}

void CurveSelector::edited(int idx) {
    if (m_mode == Selection::Locked) m_locked = idx;
}

void CurveSelector::curvesReplaced(std::size_t count) {
    if (m_locked >= 0 && static_cast<std::size_t>(m_locked) >= count) m_locked = -1;
}

// --- CurveEdit

CurveEdit::CurveEdit(std::vector<Curve> frame, int idx, Point press, EditOptions options)
    : m_frame(std::move(frame)), m_idx(idx), m_options(options), m_press(press), m_last(press) {
    m_options.dragRadius = std::max(m_options.dragRadius, 1);
    m_curve = before();
    if (!m_curve.empty()) {
        const int c = columnAt(press.x, static_cast<int>(m_curve.size()));
        m_span = {c, c};
    }
    // m_last equals the press here, so the pen writes just the press column and the drag moves by
    // zero; clamping and order correction already apply.
    moveTo(press);
}

void CurveEdit::moveTo(Point p) {
    if (m_curve.empty()) return;
    if (m_options.tool == Tool::Pen) {
        m_span = m_span.united(penSegment(m_curve, m_last, p, m_options.depth));
    } else {
        const int centre = columnAt(m_press.x, static_cast<int>(m_curve.size()));
        // Recomputed from the original curve with the total move since the press, so successive
        // moves do not add up.
        m_span = dragCurve(m_curve, before(), centre, p.y - m_press.y, m_options.dragRadius, m_options.depth);
    }
    m_last = p;
    if (m_options.correction == Correction::KeepOrder) keepOrder(m_curve, m_frame, m_idx, m_span);
}

bool CurveEdit::changed() const {
    const Curve& old = before();
    if (old.size() != m_curve.size()) return true;
    for (std::size_t i = 0; i < old.size(); ++i) {
        // NaN compares unequal to itself, so without this an untouched gap would count as a
        // change.
        const bool bothGaps = std::isnan(old[i]) && std::isnan(m_curve[i]);
        if (!bothGaps && old[i] != m_curve[i]) return true;
    }
    return false;
}

}  // namespace qorvex::curve_editing
