// Keyboard frame stepping. The arrow keys step the main window's frame with
// the keyboard focus anywhere in the panel or its side control column but in
// a widget that uses the arrow keys itself (text fields, spin boxes, combo
// boxes, lists, sliders and scroll bars).
// The views would take the keys first (a graphics view scrolls on them, the
// 3-D view hands them to VTK), so an application event filter sees them
// before the focused widget does. A key release that reaches the panel
// stops here, except the Ctrl and Meta releases: the main window ends its
// Ctrl-browsing on those, so they travel on.

#include "StrataPanel/PanelInteraction.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"

#include "qorvex/core/guard.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTextEdit>

#include <algorithm>
#include <functional>
#include <cstdint>

namespace {

bool isArrowKey(int key) {
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

bool usesArrowKeys(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget);
}

// Takes the arrow keys meant for widgets inside the panel or the side
// column. With a widget that uses them in focus, that widget keeps them and
// they go no further.
class FrameKeys final : public QObject {
public:
    FrameKeys(QWidget* panel, QWidget* sideColumn, std::function<void(int key)> step)
        : QObject(panel), m_panel(panel), m_sideColumn(sideColumn), m_step(std::move(step)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        auto* target = qobject_cast<QWidget*>(watched);
        if (!isArrowKey(key->key()) || !target || !(within(m_panel, target) || within(m_sideColumn, target)))
            return false;
        const QWidget* focus = QApplication::focusWidget();
        if (focus && usesArrowKeys(focus)) {
            if (target == focus) return false;
        } else if (event->type() == QEvent::KeyRelease) {
            m_step(key->key());
        }
        event->accept();
        return true;
    }

private:
    static bool within(const QWidget* area, const QWidget* target) {
        return area && (target == area || area->isAncestorOf(target));
    }

    QWidget* m_panel;
    QPointer<QWidget> m_sideColumn;  // the host takes it over and may delete it
    std::function<void(int key)> m_step;
};

}  // namespace

std::optional<int> strata_panel::steppedFrame(int key, int frame, int minimum, int maximum, int step) {
    std::int64_t target;
    switch (key) {
    case Qt::Key_Down: target = std::int64_t{frame} + 1; break;
    case Qt::Key_Up: target = std::int64_t{frame} - 1; break;
    case Qt::Key_Right: target = std::int64_t{frame} + step; break;
    case Qt::Key_Left: target = std::int64_t{frame} - step; break;
    default: return std::nullopt;
    }
    // Down and Right only ever lower the result to the maximum, Up and Left
    // only raise it to the minimum.
    if (key == Qt::Key_Down || key == Qt::Key_Right) return static_cast<int>(std::min<std::int64_t>(target, maximum));
    return static_cast<int>(std::max<std::int64_t>(target, minimum));
}

void StrataPanel::installFrameKeys() {
    // A click on the background of the panel or of the side column (a
    // label, the empty space below Save) gives it the focus, and with it the
    // keys; else the scroll area around the column would take them.
    setFocusPolicy(Qt::ClickFocus);
    StrataCtrlPanelWidget->setFocusPolicy(Qt::ClickFocus);
    qApp->installEventFilter(
        new FrameKeys(this, StrataCtrlPanelWidget, [this](int key) { _step_frame_for_key(key); }));
}

void StrataPanel::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Meta) {
        event->ignore();
        return;
    }
    _step_frame_for_key(event->key());
}

void StrataPanel::_step_frame_for_key(int key) {
    qorvex::Guard(lcStrataPanel, "keyReleaseEvent").run([&] {
        QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
        if (!spin) return;
        const int step = m_ai->interpolationStep();
        const auto frame = strata_panel::steppedFrame(key, spin->value(), spin->minimum(), spin->maximum(), step);
        if (frame) spin->setValue(*frame);
    });
}
