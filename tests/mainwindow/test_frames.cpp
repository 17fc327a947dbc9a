#include "recording_panel.h"
#include "ui_StrataViewForm.h"
#include "window/FrameBrowser.h"

#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/plot_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Browsing {
    // Declared before the window, so it is in place while the window is built and is destroyed
    // after it.
    PanelFactoryScope factory;
    std::unique_ptr<StrataView> window = std::make_unique<StrataView>();
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    qorvex::plot::PlotView* view = nullptr;

    Browsing() {
        QCoreApplication::processEvents();
        // The callback reads the field through this at every call, so a test changes the held keys
        // by assignment; a Browsing must therefore stay where it was built.
        window->frames().setKeyboardModifiers([this] { return modifiers; });
        window->ui()->spinBox_frameIdx->setRange(1, 20);
        view = new qorvex::plot::PlotView(window->ui()->centralwidget);
        window->show();
        QApplication::setActiveWindow(window.get());
        // Comes last so that calls caused by the setup don't count in a test.
        panel()->calls.clear();
    }
    RecordingPanel* panel() const { return factory.last(); }
    int frame() const { return window->ui()->spinBox_frameIdx->value(); }
    // Sends the release straight to the window; sendEvent is synchronous, so the outcome can be
    // read on return.
    void release(Qt::Key key) {
        QKeyEvent ev(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &ev);
    }
    QStringList calls() const {
        QStringList out;
        for (const auto& c : panel()->calls) out << c.what;
        return out;
    }
};

}  // namespace

TEST(FrameStepping, ArrowKeysStepAndClampWhenAViewHasFocus) {
    Browsing b;
    b.view->setFocus();
    ASSERT_EQ(b.window->focusWidget(), b.view);
    struct Step {
        int from;
        Qt::Key key;
        int to;
    };
    // From 15, Right lands on 20 and from 5, Left lands on 1, both limits of the range; the last
    // three rows expect no move.
    for (const auto& s : {Step{5, Qt::Key_Down, 6}, Step{5, Qt::Key_Up, 4}, Step{15, Qt::Key_Right, 20},
                          Step{5, Qt::Key_Left, 1}, Step{20, Qt::Key_Down, 20}, Step{1, Qt::Key_Up, 1},
                          Step{7, Qt::Key_A, 7}}) {
        b.window->ui()->spinBox_frameIdx->setValue(s.from);
        // Setting the start frame can itself ask for a redraw, so the log is emptied before the
        // key.
        b.panel()->calls.clear();
        b.release(s.key);
        EXPECT_EQ(b.frame(), s.to) << s.from << " " << s.key;
        EXPECT_EQ(b.panel()->count("request_bframe_refresh"), s.from == s.to ? 0 : 1);
    }
    // With the focus in a text field, the same key must leave the frame alone.
    b.window->ui()->lineEdit_OCTFilename->setFocus();
    b.window->ui()->spinBox_frameIdx->setValue(5);
    b.release(Qt::Key_Down);
    EXPECT_EQ(b.frame(), 5);
}

TEST(FrameStepping, PlainChangeAsksForAFullRedraw) {
    Browsing b;
    // Any value but -1 would do, so that the last check proves a reset.
    b.panel()->_last_browse_frame_idx = 3;
    b.window->ui()->spinBox_frameIdx->setValue(9);
    ASSERT_EQ(b.calls(), QStringList{"request_bframe_refresh"});
    const auto& r = b.panel()->calls[0];
    EXPECT_EQ(r.items, (UpdateUIItems{.bframeA_oct = true, .bframeA_curve = true, .bframeB_oct = true,
                                      .bframeA_octa = true, .bframeB_curve = true, .enfaceA_indicators = true}));
    EXPECT_FALSE(r.a);
    EXPECT_EQ(b.panel()->_last_browse_frame_idx, -1);
}

TEST(CtrlBrowsing, ThrottlesLightRedrawsAndFinishesWithAFullOne) {
    Browsing b;
    auto& w = *b.window;
    b.modifiers = Qt::ControlModifier;
    w.ui()->spinBox_frameIdx->setValue(2);  // drawn at once
    w.ui()->spinBox_frameIdx->setValue(3);  // merged
    w.ui()->spinBox_frameIdx->setValue(4);  // merged
    EXPECT_EQ(b.calls(), QStringList{"_refreshBrowseFrame"});
    EXPECT_TRUE(w.frames()._frame_browse_timer()->isActive());
    EXPECT_TRUE(w.frames()._frame_browse_pending());

    // Stopped first so that a real timeout can't add a second tick.
    w.frames()._frame_browse_timer()->stop();
    w.frames()._onFrameBrowseTick();  // the pending change, modifier still held
    // Frames 3 and 4 share one light redraw: three changes cost two draws.
    EXPECT_EQ(b.calls(), (QStringList{"_refreshBrowseFrame", "_refreshBrowseFrame"}));
    EXPECT_TRUE(w.frames()._frame_browse_timer()->isActive());

    w.frames()._frame_browse_timer()->stop();
    w.frames()._onFrameBrowseTick();  // nothing pending: holding
    // Browsing stays on with the timer idle, waiting for a new change or a release.
    EXPECT_TRUE(w.frames()._frame_browse_ctrl_active());
    EXPECT_FALSE(w.frames()._frame_browse_timer()->isActive());
    EXPECT_EQ(b.panel()->calls.size(), 2u);

    // Releasing Ctrl over the central widget ends browsing with a full redraw.
    b.modifiers = Qt::NoModifier;
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(w.ui()->centralwidget, &release);
    EXPECT_EQ(b.calls().back(), "request_bframe_refresh");
    EXPECT_FALSE(w.frames()._frame_browse_ctrl_active());

    // In idle a Ctrl release does nothing.
    const auto before = b.panel()->calls.size();
    QApplication::sendEvent(w.ui()->centralwidget, &release);
    EXPECT_EQ(b.panel()->calls.size(), before);
}

TEST(CtrlBrowsing, ModifierGoneAtTheTickFinishes) {
    Browsing b;
    auto& w = *b.window;
    b.modifiers = Qt::MetaModifier;
    w.ui()->spinBox_frameIdx->setValue(2);
    w.ui()->spinBox_frameIdx->setValue(3);
    // No release event is sent, so only the tick can notice that the modifier is gone.
    b.modifiers = Qt::NoModifier;
    w.frames()._frame_browse_timer()->stop();
    w.frames()._onFrameBrowseTick();
    // Frame 2 at once, the pending frame 3 at the tick, then the closing full redraw.
    EXPECT_EQ(b.calls(), (QStringList{"_refreshBrowseFrame", "_refreshBrowseFrame", "request_bframe_refresh"}));
    EXPECT_FALSE(w.frames()._frame_browse_ctrl_active());
    EXPECT_FALSE(w.frames()._frame_browse_pending());
}

TEST(CtrlBrowsing, MouseReleaseWithModifierEndsBrowsing) {
    Browsing b;
    auto& w = *b.window;
    b.modifiers = Qt::ControlModifier;
    w.ui()->spinBox_frameIdx->setValue(2);
    // Ctrl still counts as held here, so the mouse release alone ends browsing.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                   Qt::ControlModifier);
    QApplication::sendEvent(w.ui()->centralwidget, &up);
    EXPECT_EQ(b.calls().back(), "request_bframe_refresh");
    EXPECT_FALSE(w.frames()._frame_browse_timer()->isActive());
}

TEST(CtrlBrowsing, WithoutPanelTheStateStillMoves) {
    StrataView w;
    w.frames().setKeyboardModifiers([] { return Qt::ControlModifier; });
    w.ui()->spinBox_frameIdx->setRange(1, 5);
    w.ui()->spinBox_frameIdx->setValue(3);
    EXPECT_TRUE(w.frames()._frame_browse_ctrl_active());
    EXPECT_TRUE(w.frames()._frame_browse_timer()->isActive());
}
