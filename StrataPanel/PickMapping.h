#pragma once
// From a point picked on the 3-D surfaces to the frame and the A-scan it
// shows. Pure functions, no VTK.
//
// The surfaces' world x and y are the rows and columns of the squared
// surface image: frames along x and A-scans along y, the other way round when
// the view is transposed, each in display units of the square (Part of the
// en-face square state: display units per frame and per A-scan).

namespace strata_panel {

// A press and release at most 5 pixels apart (squared distance 25) is a click.
inline constexpr int kClickRadiusSquared = 25;
constexpr bool isClick(int dx, int dy) { return dx * dx + dy * dy <= kClickRadiusSquared; }

struct PickTarget {
    int frameNumber = 1;  // 1-based, as the frame spin box counts
    int ascan = 0;        // 0-based slow-scan index
};

struct PickGeometry {
    bool transpose = false;
    double frameScale = 1.0;  // display units per frame; not positive or not finite counts as 1
    double ascanScale = 1.0;  // display units per A-scan; likewise
    int frameMin = 1;         // the frame spin box's range
    int frameMax = 1;
    int ascanCount = 1;       // A-scans of the slow-scan cut; below 1 counts as 1
};

// The frame and the A-scan whose run of the square holds the point (the
// surface points lie at the runs' centres; the square starts at -0.5):
// frame = floor((coordinate + 0.5) / frame scale) + 1 and A-scan =
// floor((coordinate + 0.5) / A-scan scale), each clipped into its range.
PickTarget mapPickToFrames(double worldX, double worldY, const PickGeometry& geometry);

}  // namespace strata_panel
