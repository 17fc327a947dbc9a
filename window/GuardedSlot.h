#pragma once
// A slot of one of the window's parts: runs under the guard, which logs a
// failure to the window's category and shows "Error: <what>" on the status
// bar. The body takes the signal's arguments only when it asks for them.

#include "StatusTimeouts.h"
#include "StrataViewLog.h"

#include "qorvex/core/guard.h"

#include <QPointer>
#include <QStatusBar>

template <class F> auto guardedSlot(QStatusBar* statusBar, const char* where, F f) {
    return qorvex::Guard(lcStrataView, where)
        .report([status = QPointer<QStatusBar>(statusBar)](const QString& what) {
            if (status) status->showMessage(QStringLiteral("Error: %1").arg(what), STATUS_TIMEOUT_MS);
        })
        .slot(std::move(f));
}
