/*
 * Turns changes of the frame box into redraws of the panel. Without a modifier a change stops any
 * browsing and redraws in full. With Ctrl or Meta held, the first change is drawn at once and
 * starts the timer; later ones set a pending flag, and the tick draws whichever frame the box then
 * shows. For example, changes at 0, 5 and 10 ms give two light redraws, at 0 and about 16 ms.
 */
#include "window/FrameBrowser.h"

#include "StrataPanel/StrataPanelBase.h"
#include "StrataViewLog.h"
#include "window/GuardedSlot.h"
#include "window/StatusReadouts.h"

#include "qorvex/core/guard.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>

FrameBrowser::FrameBrowser(QSpinBox* frameBox, QLineEdit* totalFrames, QWidget* central, QStatusBar* status,
                           StatusReadouts& readouts, PanelLookup panel, QObject* parent)
    : QObject(parent), m_frameBox(frameBox), m_totalFrames(totalFrames), m_readouts(readouts),
      m_panel(std::move(panel)), m_timer(new QTimer(this)) {
    // Single shot, so each further period must be started by the tick, and the timer rests when no
    // change is waiting.
    m_timer->setSingleShot(true);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this,
            guardedSlot(status, "_onFrameBrowseTick", [this] { _onFrameBrowseTick(); }));
    central->installEventFilter(this);
    connect(frameBox, &QSpinBox::valueChanged, this,
            guardedSlot(status, "onFrameIdx_changed", [this] { onFrameIdx_changed(); }));
}

void FrameBrowser::stepFrame(const QKeyEvent* event) {
    const int v = m_frameBox->value();
    switch (event->key()) {
    // The steps stop at the box's limits: from frame 195 of 200, Right goes to 200 and not 205.
    // The redraw follows from the box's valueChanged signal.
    case Qt::Key_Down: m_frameBox->setValue(std::min(m_frameBox->maximum(), v + 1)); break;
    case Qt::Key_Up: m_frameBox->setValue(std::max(m_frameBox->minimum(), v - 1)); break;
    case Qt::Key_Right: m_frameBox->setValue(std::min(m_frameBox->maximum(), v + 10)); break;
    case Qt::Key_Left: m_frameBox->setValue(std::max(m_frameBox->minimum(), v - 10)); break;
    default: break;
    }
}

void FrameBrowser::showFrameCount(int frames) {
    m_totalFrames->setText(QString::number(frames));
    // Signals are not blocked here: if the box stands at 150 and the count drops to 100, it moves
    // to 100 and the change is handled like any other.
    m_frameBox->setMaximum(frames);
}

void FrameBrowser::clearFrames() {
    // Keeps the two box changes below from triggering redraws while the window is being emptied.
    const QSignalBlocker blocker(m_frameBox);
    m_frameBox->setValue(1);
    m_frameBox->setMaximum(1);
    m_totalFrames->clear();
}

bool FrameBrowser::_isCtrlBrowseActive() const {
    const auto mods = m_modifiers();
    return mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::MetaModifier);
}

void FrameBrowser::onFrameIdx_changed() {
    if (_isCtrlBrowseActive()) {
        _scheduleBrowseRefresh();
        return;
    }
    _finishFrameBrowse(true);
    m_readouts._update_data_status_bar();
}

void FrameBrowser::_scheduleBrowseRefresh() {
    m_ctrlActive = true;
    if (m_timer->isActive()) {
        m_pending = true;
        return;
    }
    _refreshFrameViews(true);
    m_timer->start();
}

void FrameBrowser::_onFrameBrowseTick() {
    if (m_pending) {
        m_pending = false;
        _refreshFrameViews(true);
        // Another period starts only while the modifier is held; otherwise the full redraw follows
        // at once, even if no key release was seen.
        if (_isCtrlBrowseActive()) {
            m_ctrlActive = true;
            m_timer->start();
        } else {
            _finishFrameBrowse(true);
        }
        return;
    }
    if (_isCtrlBrowseActive()) m_ctrlActive = true;
    else _finishFrameBrowse(true);
}

void FrameBrowser::_finishFrameBrowse(bool full_refresh) {
    // Stopping the timer and clearing both flags comes before the redraw, so no late tick draws
    // the frame again.
    m_timer->stop();
    m_pending = false;
    m_ctrlActive = false;
    if (full_refresh) _refreshFrameViews(false);
}

void FrameBrowser::_refreshFrameViews(bool browse_mode) {
    StrataPanelBase* panel = m_panel();
    if (!panel) return;
    if (browse_mode) {
        panel->_refreshBrowseFrame();
        m_readouts._update_data_status_bar();
        return;
    }
    panel->_last_browse_frame_idx = -1;
    panel->request_bframe_refresh(UpdateUIItems{.bframeA_oct = true,
                                                .bframeA_curve = true,
                                                .bframeB_oct = true,
                                                .bframeA_octa = true,
                                                .bframeB_curve = true,
                                                .enfaceA_img = false,
                                                .enfaceA_indicators = true,
                                                .enfaceB_img = false},
                                  false);
}

bool FrameBrowser::eventFilter(QObject*, QEvent* event) {
    qorvex::Guard(lcStrataView, "eventFilter").warning().run([&] {
        const bool browsing = m_ctrlActive || m_timer->isActive();
        if (event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Without the browsing test, every release of Ctrl would cost a full redraw.
            if ((key == Qt::Key_Control || key == Qt::Key_Meta) && browsing) _finishFrameBrowse(true);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            if (_isCtrlBrowseActive() && browsing) _finishFrameBrowse(true);
        }
    });
    // Returning false lets the event reach its widget, also after a failure caught by the guard.
    return false;
}
