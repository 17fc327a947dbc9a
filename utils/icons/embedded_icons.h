#pragma once
// The named icon pictures built into the program. No icon file is read at run
// time: each picture is a PNG held as base64 text and decoded on every request.

#include <QIcon>
#include <QString>

namespace strataview {

// A new icon made from the picture called `name` (compared exactly, case
// included): "windowIcon", "hlayout", "vlayout", "fast", "slow", "normalSize",
// "reset", "OFF", "ON", "run", "run-disabled", "transpose-on", "transpose-off",
// "expand", "collapse", "folder-open". Any other name gives a null icon.
// Nothing is cached: every call decodes anew. Needs a QGuiApplication (the icon holds a pixmap).
QIcon embeddedIcon(const QString& name);

}  // namespace strataview
