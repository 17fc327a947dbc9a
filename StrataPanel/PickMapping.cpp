#include "StrataPanel/PickMapping.h"

#include "StrataPanel/PanelInteraction.h"

#include <algorithm>
#include <cmath>

namespace strata_panel {

namespace {

// floor(value) clipped to [lo, hi]; a value that is not a number gives lo.
int floorInto(double value, int lo, int hi) {
    if (hi < lo) hi = lo;
    if (std::isnan(value)) return lo;
    return static_cast<int>(std::clamp(std::floor(value), static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace

PickTarget mapPickToFrames(double worldX, double worldY, const PickGeometry& g) {
    const double frameCoord = g.transpose ? worldY : worldX;
    const double ascanCoord = g.transpose ? worldX : worldY;
    const int ascans = std::max(g.ascanCount, 1);
    PickTarget target;
    // The frame number counts from 1: shift before clipping into the spin range.
    target.frameNumber = floorInto((frameCoord + 0.5) / usableScale(g.frameScale), g.frameMin - 1, g.frameMax - 1) + 1;
    target.ascan = floorInto((ascanCoord + 0.5) / usableScale(g.ascanScale), 0, ascans - 1);
    return target;
}

}  // namespace strata_panel
