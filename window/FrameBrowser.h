#pragma once
// The frame box and the frame count: stepping frames from the keyboard and
// the Ctrl-browse throttle. While Ctrl or Meta is held, frame changes are
// drawn by a light redraw at most once per 16 ms timer period, and a full
// redraw follows when browsing ends (Ctrl or Meta released, or a mouse
// release with the modifier held, anywhere in the central widget).

#include "window/PanelLookup.h"

#include <QGuiApplication>
#include <QObject>

#include <functional>

class QKeyEvent;
class QLineEdit;
class QSpinBox;
class QStatusBar;
class QTimer;
class QWidget;
class StatusReadouts;

class FrameBrowser final : public QObject {
    Q_OBJECT
public:
    // `central`: where modifier and mouse releases end browsing.
    FrameBrowser(QSpinBox* frameBox, QLineEdit* totalFrames, QWidget* central, QStatusBar* status,
                 StatusReadouts& readouts, PanelLookup panel, QObject* parent);

    // Arrow keys released over a plot: Down/Up one frame on or back, Right/Left ten.
    void stepFrame(const QKeyEvent* event);
    // The frame count a load or install leaves: the total shown and the box's limit.
    void showFrameCount(int frames);
    // Frame 1 of 1 and no total (an empty window).
    void clearFrames();

    bool _isCtrlBrowseActive() const;
    void onFrameIdx_changed();
    void _scheduleBrowseRefresh();
    void _onFrameBrowseTick();
    void _finishFrameBrowse(bool full_refresh = true);
    void _refreshFrameViews(bool browse_mode = false);

    // Browse state: Ctrl-browsing under way, a change waiting for the next tick.
    bool _frame_browse_ctrl_active() const { return m_ctrlActive; }
    bool _frame_browse_pending() const { return m_pending; }
    QTimer* _frame_browse_timer() const { return m_timer; }
    // Where Ctrl-browsing reads the keyboard modifiers (tests replace it).
    void setKeyboardModifiers(std::function<Qt::KeyboardModifiers()> source) { m_modifiers = std::move(source); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSpinBox* m_frameBox;
    QLineEdit* m_totalFrames;
    StatusReadouts& m_readouts;
    PanelLookup m_panel;
    QTimer* m_timer;
    bool m_pending = false;
    bool m_ctrlActive = false;
    std::function<Qt::KeyboardModifiers()> m_modifiers = &QGuiApplication::keyboardModifiers;
};
