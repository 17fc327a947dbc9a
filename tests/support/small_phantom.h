#pragma once
// A phantom of frames x rows x A-scans, with an OCTA volume when asked: what
// the window and panel tests load.

#include "phantom.h"

#include <cstdint>

inline strataview::phantom::Phantom makePhantom(std::int64_t frames, std::int64_t rows, std::int64_t ascans, bool octa = false) {
    strataview::phantom::PhantomOptions o;
    o.frames = frames;
    o.rows = rows;
    o.ascans = ascans;
    o.octa = octa;
    return strataview::phantom::make_phantom(o);
}
