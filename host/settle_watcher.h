#pragma once
// Calls back once a window has settled: at least `minimumMs` after it was
// shown and `quietMs` after the last change to any widget (a child added or
// removed, a layout request, a show, hide or resize). Used to take a picture
// of a window only once deferred construction and layout are done.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class SettleWatcher : public QObject {
public:
    SettleWatcher(int minimumMs, int quietMs, std::function<void()> settled, QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();

    int m_minimumMs;
    QElapsedTimer m_sinceStart;
    QTimer m_quiet;
    std::function<void()> m_settled;
};
