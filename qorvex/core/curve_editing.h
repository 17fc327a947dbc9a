#pragma once
// Hand-editing of boundary curves, free of any widget: what a pen stroke or a
// drag does to one curve of a frame, keeping an edited curve between its
// neighbours, and which curve a press edits. The B-frame editor drives it
// pointer event by pointer event; key-frame interpolation uses the same
// pieces on whole curves.
//
// A curve holds one depth row per A-scan (column); NaN marks a gap. Curves of
// one frame are listed in boundary order, the shallowest first.

#include <cstddef>
#include <limits>
#include <vector>

namespace qorvex::curve_editing {

using Curve = std::vector<double>;

// A pointer position: x in A-scans, y in depth rows.
struct Point {
    double x = 0.0;
    double y = 0.0;
};

// Depths an edit may write: every written value is clamped into [low, high].
struct DepthRange {
    double low = 0.0;
    double high = std::numeric_limits<double>::infinity();
    double clamp(double y) const;
};

// Columns first..last, both included; empty when last < first.
struct ColumnSpan {
    int first = 0;
    int last = -1;
    bool empty() const { return last < first; }
    // The smallest span holding both.
    ColumnSpan united(const ColumnSpan& other) const;
    bool operator==(const ColumnSpan&) const = default;
};

enum class Tool { Pen, Drag };
enum class Correction { Free, KeepOrder };
enum class Selection { Auto, Locked };

// The column nearest to x (halfway goes to the even one), clamped into
// 0..columns-1; 0 for a NaN x. columns must be positive.
int columnAt(double x, int columns);

// Pen: the straight segment from a to b written into every column between
// them: the depth at column c is the segment's depth at x = c (b's depth when
// a and b share x), clamped into `depth`. Returns the columns written; empty
// for an empty curve.
ColumnSpan penSegment(Curve& curve, Point a, Point b, const DepthRange& depth);

// Drag: `curve` becomes `before` moved by dy at column `centre`, the move
// falling off as a raised cosine to nothing at `radius` columns on each side;
// gaps in `before` stay gaps and the results are clamped into `depth`.
// Returns the columns within the radius. `curve` and `before` have one
// length; radius is at least 1.
ColumnSpan dragCurve(Curve& curve, const Curve& before, int centre, double dy, int radius, const DepthRange& depth);

// Keeps the columns of `span` of the curve at position idx no shallower than
// any curve before it and no deeper than any curve after it in `frame`.
// Neighbour values that are zero or not finite (no boundary there) are
// ignored; so is a column where the neighbours themselves cross, and gaps in
// `curve` stay gaps. `curve` is the edited curve (frame[idx] is not read).
void keepOrder(Curve& curve, const std::vector<Curve>& frame, int idx, ColumnSpan span);

// The visible curve whose depth at the column nearest p.x is closest to p.y;
// -1 when p.x lies outside every visible curve or all of them have a gap
// there. visible[i] is false for hidden curves; curves past its end count as
// visible.
int nearestCurve(const std::vector<Curve>& frame, const std::vector<bool>& visible, Point p);

// Which curve a press edits. Auto: the nearest one. Locked: the curve the
// last edit took, while it exists and is visible; until then the nearest one,
// which the edit then locks.
class CurveSelector {
public:
    void setMode(Selection mode);  // Auto forgets the locked curve
    Selection mode() const { return m_mode; }
    int locked() const { return m_locked; }  // -1 when none
    int pick(const std::vector<Curve>& frame, const std::vector<bool>& visible, Point p) const;
    // An edit took curve idx.
    void edited(int idx);
    // The frame now holds `count` curves: a locked index past them is forgotten.
    void curvesReplaced(std::size_t count);

private:
    Selection m_mode = Selection::Auto;
    int m_locked = -1;
};

struct EditOptions {
    Tool tool = Tool::Pen;
    Correction correction = Correction::Free;
    int dragRadius = 15;  // columns; at least 1
    DepthRange depth;
};

// One edit from press to release on its own copy of the frame's curves, so
// that nothing the caller does to its curves meanwhile changes the edit.
class CurveEdit {
public:
    // Starts editing curve idx of `frame` (a valid index) at the press point
    // and applies the edit there.
    CurveEdit(std::vector<Curve> frame, int idx, Point press, EditOptions options);

    // The pointer moved to p: the pen draws on from the last point, the drag
    // moves the curve by p's depth less the press depth.
    void moveTo(Point p);

    int index() const { return m_idx; }
    const Curve& before() const { return m_frame[static_cast<std::size_t>(m_idx)]; }
    const Curve& curve() const { return m_curve; }
    // Columns touched so far: every column a pen stroke crossed (with the
    // press column), or the drag's reach around the press column.
    ColumnSpan span() const { return m_span; }
    bool changed() const;

private:
    std::vector<Curve> m_frame;
    int m_idx;
    EditOptions m_options;
    Point m_press, m_last;
    Curve m_curve;
    ColumnSpan m_span;
};

}  // namespace qorvex::curve_editing
