// Keyboard frame stepping. A key release that reaches the panel stops here.

#include "StrataPanel/StrataPanel.h"

#include <QKeyEvent>

void StrataPanel::keyReleaseEvent(QKeyEvent* /*event*/) {}
