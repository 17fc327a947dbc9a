// Qt input events of VtkView, forwarded to its VTK interactor.

#include "vtk_view_private.h"

#include <vtkCommand.h>

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace qorvex::vtk {

namespace {

// A press and release this close together (squared device pixels) is a click.
constexpr int kClickRadiusSquared = 25;
// One wheel notch in Qt's angle-delta units.
constexpr int kWheelStep = 120;

// Rounds to the nearest device pixel instead of truncating: at a ratio of 1.5, x = 10.4 becomes
// 15.6 and then 16. Qt reports logical positions, while the interactor works in the pixels of the
// render window, so positions pass through here before they reach VTK.
QPoint devicePosition(const QPointF& pos, qreal ratio) {
    return {static_cast<int>(std::lround(pos.x() * ratio)), static_cast<int>(std::lround(pos.y() * ratio))};
}

// NoEvent stands for a button with no VTK counterpart here, such as the back and forward buttons;
// forwardMouse() stops when it gets it.
unsigned long buttonEvent(Qt::MouseButton button, bool press) {
    switch (button) {
    case Qt::LeftButton: return press ? vtkCommand::LeftButtonPressEvent : vtkCommand::LeftButtonReleaseEvent;
    case Qt::MiddleButton: return press ? vtkCommand::MiddleButtonPressEvent : vtkCommand::MiddleButtonReleaseEvent;
    case Qt::RightButton: return press ? vtkCommand::RightButtonPressEvent : vtkCommand::RightButtonReleaseEvent;
    default: return vtkCommand::NoEvent;
    }
}

// VTK's key symbols (X11 names) for the keys that have no printable text.
const char* keySymbol(int key) {
    switch (key) {
    case Qt::Key_Left: return "Left";
    case Qt::Key_Up: return "Up";
    case Qt::Key_Right: return "Right";
    case Qt::Key_Down: return "Down";
    case Qt::Key_Return: return "Return";
    case Qt::Key_Enter: return "KP_Enter";
    case Qt::Key_Escape: return "Escape";
    case Qt::Key_Tab: return "Tab";
    case Qt::Key_Backspace: return "BackSpace";
    case Qt::Key_Delete: return "Delete";
    case Qt::Key_Home: return "Home";
    case Qt::Key_End: return "End";
    case Qt::Key_PageUp: return "Prior";
    case Qt::Key_PageDown: return "Next";
    case Qt::Key_Space: return "space";
    case Qt::Key_Shift: return "Shift_L";
    case Qt::Key_Control: return "Control_L";
    case Qt::Key_Alt: return "Alt_L";
    default: return nullptr;
    }
}

// Has to run after SetEventInformationFlipY(), whose ctrl and shift arguments are 0 or left at
// their default of 0 in this code and would clear the flags again. It must also come before
// InvokeEvent(), because interactor styles read the flags while they handle the event.
void setModifiers(vtkRenderWindowInteractor* iren, Qt::KeyboardModifiers mods) {
    iren->SetControlKey(mods.testFlag(Qt::ControlModifier) ? 1 : 0);
    iren->SetShiftKey(mods.testFlag(Qt::ShiftModifier) ? 1 : 0);
    iren->SetAltKey(mods.testFlag(Qt::AltModifier) ? 1 : 0);
}

// Stores the key state in the interactor first and invokes the events afterwards, since observers
// read the key from the interactor. A press gives KeyPressEvent and, if the key has an ASCII
// character, CharEvent after it; a release gives KeyReleaseEvent alone.
void forwardKey(vtkRenderWindowInteractor* iren, QKeyEvent* event, bool press) {
    const QString text = event->text();
    // Text that is empty, longer than one unit or outside ASCII gives 0. For "é" (0xE9) the symbol
    // becomes "None" and no CharEvent follows.
    const char ascii = (text.size() == 1 && text.at(0).unicode() < 0x80) ? static_cast<char>(text.at(0).unicode()) : 0;
    const char printable[2] = {ascii, 0};
    const char* sym = keySymbol(event->key());
    // A named key takes precedence over its text. The bound excludes control characters and the
    // space, which keySymbol() already names. The buffer printable must stay in scope as long as
    // sym may point to it.
    if (!sym) sym = ascii > 0x20 ? printable : "None";
    const Qt::KeyboardModifiers mods = event->modifiers();
    iren->SetKeyEventInformation(mods.testFlag(Qt::ControlModifier) ? 1 : 0, mods.testFlag(Qt::ShiftModifier) ? 1 : 0,
                                 ascii, event->isAutoRepeat() ? 1 : 0, sym);
    iren->SetAltKey(mods.testFlag(Qt::AltModifier) ? 1 : 0);
    if (press) {
        iren->InvokeEvent(vtkCommand::KeyPressEvent, event);
        if (ascii) iren->InvokeEvent(vtkCommand::CharEvent, event);
    } else {
        iren->InvokeEvent(vtkCommand::KeyReleaseEvent, event);
    }
}

}  // namespace

// The finalized test comes first so that a late event cannot initialize a view that has been shut
// down. Otherwise initialize() runs ahead of each forwarded event, so it has to tolerate repeated
// calls.
bool VtkView::acceptsInput() {
    if (d->finalized) return false;
    initialize();
    return true;
}

// Updates the interactor's position and modifiers, invokes the button event and then tracks left
// clicks. Presses, double clicks and releases all come through here.
void VtkView::forwardMouse(QMouseEvent* event, bool press) {
    const QPoint pos = devicePosition(event->position(), devicePixelRatioF());
    const bool doubleClick = event->type() == QEvent::MouseButtonDblClick;
    // Qt counts y from the top and VTK from the bottom, hence the flipping variant. The last
    // argument is the repeat count, 1 for the second press of a double click.
    d->interactor->SetEventInformationFlipY(pos.x(), pos.y(), 0, 0, 0, doubleClick ? 1 : 0);
    setModifiers(d->interactor, event->modifiers());
    const unsigned long vtkEvent = buttonEvent(event->button(), press);
    if (vtkEvent == vtkCommand::NoEvent) return;
    d->interactor->InvokeEvent(vtkEvent, event);

    if (event->button() != Qt::LeftButton) return;
    if (press) {
        // Kept until the left button's release. The second press of a double click is stored too,
        // so a double click that stays in place emits leftClicked once for each of its two
        // releases.
        d->leftPressDevicePos = pos;
        return;
    }
    // A release without a remembered press is not a click.
    if (!d->leftPressDevicePos) return;
    const QPoint moved = pos - *d->leftPressDevicePos;
    d->leftPressDevicePos.reset();
    // The limit is inclusive: a move of (3, 4) gives 9 + 16 = 25 and still clicks, while (4, 4)
    // gives 32 and does not. The test uses device pixels, but the signal carries the position in
    // logical widget coordinates.
    if (moved.x() * moved.x() + moved.y() * moved.y() <= kClickRadiusSquared)
        emit leftClicked(event->position().toPoint());
}

// The event is accepted before acceptsInput() is asked, so it does not travel on to the parent
// widget even when the view is finalized. The other mouse handlers and the wheel do the same.
void VtkView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    Guard(lcVtkView, "mouse press").warning().run([&] {
        if (acceptsInput()) forwardMouse(event, true);
    });
}

// Qt sends this in place of the second press, so it has to be forwarded as a press; otherwise VTK
// would see a release without one.
void VtkView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    Guard(lcVtkView, "mouse double click").warning().run([&] {
        if (acceptsInput()) forwardMouse(event, true);
    });
}

void VtkView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    Guard(lcVtkView, "mouse release").warning().run([&] {
        if (acceptsInput()) forwardMouse(event, false);
    });
}

void VtkView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    Guard(lcVtkView, "mouse move").warning().run([&] {
        if (!acceptsInput()) return;
        const QPoint pos = devicePosition(event->position(), devicePixelRatioF());
        d->interactor->SetEventInformationFlipY(pos.x(), pos.y());
        setModifiers(d->interactor, event->modifiers());
        d->interactor->InvokeEvent(vtkCommand::MouseMoveEvent, event);
    });
}

void VtkView::wheelEvent(QWheelEvent* event) {
    event->accept();
    Guard(lcVtkView, "wheel").warning().run([&] {
        if (!acceptsInput()) return;
        const QPoint pos = devicePosition(event->position(), devicePixelRatioF());
        d->interactor->SetEventInformationFlipY(pos.x(), pos.y());
        setModifiers(d->interactor, event->modifiers());
        // Touchpads send fractions of a notch: a step goes out per whole notch.
        d->wheelRemainder += event->angleDelta().y();
        // Three deltas of 50 add up to 150: one forward step goes out and 30 stays for the next
        // event. A delta of -360 from zero gives three backward steps. The remainder is reduced
        // before the event is invoked, so observers run with the step already accounted for.
        while (std::abs(d->wheelRemainder) >= kWheelStep) {
            const bool forward = d->wheelRemainder > 0;
            d->wheelRemainder += forward ? -kWheelStep : kWheelStep;
            d->interactor->InvokeEvent(
                forward ? vtkCommand::MouseWheelForwardEvent : vtkCommand::MouseWheelBackwardEvent, event);
        }
    });
}

void VtkView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    Guard(lcVtkView, "key press").warning().run([&] {
        if (acceptsInput()) forwardKey(d->interactor, event, true);
    });
}

void VtkView::keyReleaseEvent(QKeyEvent* event) {
    // Releases of Ctrl and Meta also travel on to the parents, which end
    // Ctrl-browsing with them.
    const bool modifierKey = event->key() == Qt::Key_Control || event->key() == Qt::Key_Meta;
    // Leaving the event unaccepted affects its propagation in Qt only; VTK still gets the release
    // below.
    event->setAccepted(!modifierKey);
    Guard(lcVtkView, "key release").warning().run([&] {
        if (acceptsInput()) forwardKey(d->interactor, event, false);
    });
}

void VtkView::enterEvent(QEnterEvent* event) {
    QOpenGLWidget::enterEvent(event);
    Guard(lcVtkView, "enter").warning().run([&] {
        if (!acceptsInput()) return;
        const QPoint pos = devicePosition(event->position(), devicePixelRatioF());
        d->interactor->SetEventInformationFlipY(pos.x(), pos.y());
        d->interactor->InvokeEvent(vtkCommand::EnterEvent, event);
    });
}

void VtkView::leaveEvent(QEvent* event) {
    QOpenGLWidget::leaveEvent(event);
    Guard(lcVtkView, "leave").warning().run([&] {
        if (acceptsInput()) d->interactor->InvokeEvent(vtkCommand::LeaveEvent, event);
    });
}

}  // namespace qorvex::vtk
