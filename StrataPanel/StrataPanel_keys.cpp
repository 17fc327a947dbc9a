// Keyboard frame stepping. A key release that reaches the panel stops here,
// except the Ctrl and Meta releases: the main window ends its Ctrl-browsing
// on those, so they travel on.

#include "StrataPanel/PanelInteraction.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/core/guard.h"

#include <QKeyEvent>
#include <QSpinBox>

#include <algorithm>
#include <cstdint>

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

void StrataPanel::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Meta) {
        event->ignore();
        return;
    }
    qorvex::Guard(lcStrataPanel, "keyReleaseEvent").run([&] {
        QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
        if (!spin) return;
        const int step = controlPanel->spinBox_Interp_step->value();
        const auto frame =
            strata_panel::steppedFrame(event->key(), spin->value(), spin->minimum(), spin->maximum(), step);
        if (frame) spin->setValue(*frame);
    });
}
