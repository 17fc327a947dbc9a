#pragma once
// Shows a StrataView that was made with a parent as a window of its own,
// makes it the active window and brings the data-source tab named `tab` to
// the front; false when the window did not become active or has no such tab.

#include "StrataView.h"

#include <QTabWidget>
#include <QTest>

inline bool showActiveOnTab(StrataView& window, const QString& tab) {
    window.setWindowFlag(Qt::Window);
    window.resize(1200, 800);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 20000)) return false;
    auto* tabs = window.findChild<QTabWidget*>("tabWidget_dataSource");
    if (!tabs) return false;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == tab) {
            tabs->setCurrentIndex(i);
            return true;
        }
    return false;
}
