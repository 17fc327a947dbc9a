#pragma once
// What most panel tests start from: a phantom volume and a stand-in host
// that shows it.

#include "fake_host.h"
#include "phantom.h"

#include <cstdint>
#include <memory>

// A phantom of frames x rows x A-scans, with an OCTA volume when asked.
inline strataview::phantom::Phantom makePanelPhantom(std::int64_t frames, std::int64_t rows, std::int64_t ascans,
                                                     bool octa = false) {
    strataview::phantom::PhantomOptions o;
    o.frames = frames;
    o.rows = rows;
    o.ascans = ascans;
    o.octa = octa;
    return strataview::phantom::make_phantom(o);
}

// A host showing the phantom's volumes (OCTA only when it has one), with
// `curves` active and the frame box at the 1-based `frame` of all frames.
inline std::shared_ptr<FakeHost> hostShowing(const strataview::phantom::Phantom& phantom, qorvex::CurveSetPtr curves,
                                             int frame) {
    auto host = std::make_shared<FakeHost>();
    host->state.oct = phantom.oct;
    host->state.octa = phantom.octa;
    host->state.active = std::move(curves);
    host->frame->setRange(1, static_cast<int>(phantom.oct->dim(0)));
    host->frame->setValue(frame);
    return host;
}
