#pragma once
// Shows the main window at a screenshot size and waits for its deferred
// segmentation panel: the real panel, or null when it did not come.

#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"

#include <QTest>

inline StrataPanel* showWindowWithPanel(StrataView& window) {
    window.resize(1500, 1000);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return nullptr;
    if (!QTest::qWaitFor([&] { return window.strataPanel() != nullptr; }, 10000)) return nullptr;
    return qobject_cast<StrataPanel*>(window.strataPanel());
}
