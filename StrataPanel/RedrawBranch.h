#pragma once
// One branch of a redraw: a failure is logged and `clearView` empties what
// the branch was drawing, and the redraw goes on with the next branch.

#include "StrataPanel/StrataPanelModule.h"

#include <exception>

namespace strata_panel {

template <class Body, class Clear>
void branch(const char* where, Body&& body, Clear&& clearView) noexcept {
    try {
        body();
        return;
    } catch (const std::exception& e) {
        qCWarning(lcStrataPanel, "Redraw of %s failed: %s", where, e.what());
    } catch (...) {
        qCWarning(lcStrataPanel, "Redraw of %s failed with an unknown error", where);
    }
    try {
        clearView();
    } catch (...) {
        qCWarning(lcStrataPanel, "Clearing %s after a failed redraw failed too", where);
    }
}

}  // namespace strata_panel
