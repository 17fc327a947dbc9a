#pragma once
// What the load-data settings dialog and the loader code editor share: the
// code font and the boundary of their slots.

#include "qorvex/widgets/prompter.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QWidget>

#include <exception>

namespace loader_dialog {

// "Consolas" 10 pt where it is installed, else "Courier New" 10 pt (a
// fixed-pitch face stands in when neither is).
inline QFont codeFont() {
    const QString family =
        QFontDatabase::hasFamily(QStringLiteral("Consolas")) ? QStringLiteral("Consolas") : QStringLiteral("Courier New");
    QFont font(family, 10);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// Runs `body`; a failure becomes a critical box on `dialog` titled `title`
// with the failure's text, and the dialog stays as the body left it.
// True when the body completed.
template <class F>
bool runReporting(QWidget* dialog, const QString& title, F&& body) noexcept {
    QString what;
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        what = QString::fromUtf8(e.what());
    } catch (...) {
        what = QStringLiteral("unknown error");
    }
    try {
        qorvex::prompter().critical(dialog, title, what);
    } catch (...) {
        // Nothing is left to tell the user with.
    }
    return false;
}

}  // namespace loader_dialog
