#pragma once
// Every slot, event handler and timer callback of the panel runs its body
// through panelGuard, so that no exception leaves it: the failure is logged
// with the handler's name.

#include "StrataPanel/StrataPanelModule.h"

#include <exception>

template <class F>
void panelGuard(const char* where, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        qCCritical(lcStrataPanel, "%s failed: %s", where, e.what());
    } catch (...) {
        qCCritical(lcStrataPanel, "%s failed with an unknown error", where);
    }
}
