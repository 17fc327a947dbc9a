#pragma once
// What most panel tests start from: a phantom volume and a stand-in host
// that shows it.

#include "fake_host.h"
#include "phantom.h"
#include "small_phantom.h"

#include <cstdint>
#include <memory>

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
