// Frame stepping from the keyboard and the Ctrl-browse throttle: while Ctrl
// or Meta is held, frame changes are drawn by a light redraw at most once per
// 16 ms timer period, and a full redraw follows when browsing ends.

#include "StrataView.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/plot_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

// Steps the frame spin box from the arrow keys and chooses how each frame change is drawn.
// onFrameIdx_changed either finishes with a full redraw or, with a modifier down, hands over to
// _scheduleBrowseRefresh, which draws or marks a redraw as pending. _onFrameBrowseTick then works
// off the pending mark, and eventFilter ends the browse on a release. These methods share the
// timer and two flags, and _finishFrameBrowse resets all three together.
void StrataView::keyReleaseEvent(QKeyEvent* event) {
    // qobject_cast gives null for no focus widget as well as for another widget type, so arrow
    // keys released in a text field do not step frames.
    if (!qobject_cast<qorvex::plot::PlotView*>(focusWidget())) return;
    QSpinBox* frame = ui->spinBox_frameIdx;
    const int v = frame->value();
    switch (event->key()) {
    case Qt::Key_Down: frame->setValue(std::min(frame->maximum(), v + 1)); break;
    case Qt::Key_Up: frame->setValue(std::max(frame->minimum(), v - 1)); break;
    // The step is cut at the range end: with a maximum of 200, Right at 195 gives min(200, 205) =
    // 200. At 200 the value stays the same, and QSpinBox emits no valueChanged.
    case Qt::Key_Right: frame->setValue(std::min(frame->maximum(), v + 10)); break;
    case Qt::Key_Left: frame->setValue(std::max(frame->minimum(), v - 10)); break;
    default: break;
    }
    QMainWindow::keyReleaseEvent(event);
}

bool StrataView::_isCtrlBrowseActive() const {
    const auto mods = keyboardModifiers();
    return mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::MetaModifier);
}

void StrataView::onFrameIdx_changed() {
    if (_isCtrlBrowseActive()) {
        _scheduleBrowseRefresh();
        return;
    }
    _finishFrameBrowse(true);
    _update_data_status_bar();
}

// Changes at 0, 5 and 10 ms give two light redraws: the first at once, the other two merged into
// one at the next tick, because the pending mark is a flag and not a queue.
void StrataView::_scheduleBrowseRefresh() {
    _frame_browse_ctrl_active = true;
    if (_frame_browse_timer->isActive()) {
        _frame_browse_pending = true;
        return;
    }
    // Drawn before the timer starts, so the period counts from the end of the redraw and a slow
    // one still leaves the event loop time for input.
    _refreshFrameViews(true);
    _frame_browse_timer->start();
}

void StrataView::_onFrameBrowseTick() {
    if (_frame_browse_pending) {
        _frame_browse_pending = false;
        _refreshFrameViews(true);
        if (_isCtrlBrowseActive()) {
            _frame_browse_ctrl_active = true;
            _frame_browse_timer->start();
        } else {
            // The modifier was let go while a redraw was pending, so the light one just drawn is
            // replaced by a full one.
            _finishFrameBrowse(true);
        }
        return;
    }
    // With nothing pending the timer is not started again, but the flag stays set so that
    // eventFilter still recognises the later key release as the end of a browse.
    if (_isCtrlBrowseActive()) _frame_browse_ctrl_active = true;
    else _finishFrameBrowse(true);
}

void StrataView::_finishFrameBrowse(bool full_refresh) {
    _frame_browse_timer->stop();
    _frame_browse_pending = false;
    _frame_browse_ctrl_active = false;
    if (full_refresh) _refreshFrameViews(false);
}

void StrataView::_refreshFrameViews(bool browse_mode) {
    if (!strataPanel) return;
    if (browse_mode) {
        strataPanel->_refreshBrowseFrame();
        // The status bar follows the light redraw here; after a full redraw, onFrameIdx_changed
        // updates it itself.
        _update_data_status_bar();
        return;
    }
    strataPanel->_last_browse_frame_idx = -1;
    strataPanel->request_bframe_refresh(UpdateUIItems{.bframeA_oct = true,
                                                      .bframeA_curve = true,
                                                      .bframeB_oct = true,
                                                      .bframeA_octa = true,
                                                      .bframeB_curve = true,
                                                      .enfaceA_img = false,
                                                      .enfaceA_indicators = true,
                                                      .enfaceB_img = false},
                                        false);
}

// Ends Ctrl-browsing on a Ctrl or Meta release (or a mouse release with the
// modifier held) seen on the central widget; then routes the central widget's
// drag and drop to the window's own handlers.
bool StrataView::eventFilter(QObject* watched, QEvent* event) {
    bool handled = false;
    qorvex::Guard(lcStrataView, "eventFilter").warning().run([&] {
        const bool browsing = _frame_browse_ctrl_active || _frame_browse_timer->isActive();
        if (event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Control || key == Qt::Key_Meta) && browsing) _finishFrameBrowse(true);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            if (_isCtrlBrowseActive() && browsing) _finishFrameBrowse(true);
        }
        // This return leaves only the lambda: handled is still false, so the base class filter
        // gets the event.
        if (watched != ui->centralwidget) return;
        handled = true;
        switch (event->type()) {
        case QEvent::DragEnter: dragEnterEvent(static_cast<QDragEnterEvent*>(event)); break;
        case QEvent::DragMove: dragMoveEvent(static_cast<QDragMoveEvent*>(event)); break;
        case QEvent::Drop: dropEvent(static_cast<QDropEvent*>(event)); break;
        case QEvent::DragLeave: dragLeaveEvent(static_cast<QDragLeaveEvent*>(event)); break;
        default: handled = false; break;
        }
    });
    return handled || QMainWindow::eventFilter(watched, event);
}
