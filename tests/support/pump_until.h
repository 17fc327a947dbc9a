#pragma once
// Runs the Qt event loop of a test until `done` holds (or a generous limit
// passes, which a test then reports as a failure). Deferred deletions run
// too, so that finished job threads go away.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

#include <functional>

inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 120000) {
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}
