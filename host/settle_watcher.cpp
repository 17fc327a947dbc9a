/*
 * Waits for quiet by watching events application-wide: each relevant widget event restarts a
 * single-shot timer, and its timeout leads to check(), which either waits again or ends the watch
 * and calls back.
 */
#include "settle_watcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

SettleWatcher::SettleWatcher(int minimumMs, int quietMs, std::function<void()> settled, QObject* parent)
    : QObject(parent), m_minimumMs(minimumMs), m_settled(std::move(settled)) {
    m_sinceStart.start();
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] { check(); });
    QCoreApplication::instance()->installEventFilter(this);
    m_quiet.start();
}

bool SettleWatcher::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
        if (watched->isWidgetType()) m_quiet.start();
        break;
    default: break;
    }
    return false;
}

void SettleWatcher::check() {
    if (m_sinceStart.elapsed() < m_minimumMs) {
        // With a minimum of 1000 and a quiet time of 300, a timeout at 900 ms starts another wait,
        // which ends at about 1200 ms if nothing changes.
        m_quiet.start();
        return;
    }
    // The filter goes first, so widget changes made by the callback cannot start the timer again.
    QCoreApplication::instance()->removeEventFilter(this);
    m_settled();
}
