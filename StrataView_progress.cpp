// Window-modal progress dialogs for work the window runs or waits for.

#include "StrataView.h"
#include "StrataViewLog.h"

#include <QCoreApplication>
#include <QProgressDialog>

// Shows progress dialogs that block their parent window and keeps them painted while work runs on
// the GUI thread. _create_progress_dialog shows the dialog at 0, and the caller then passes it to
// _update_progress_dialog until the value reaches 100. Both pump the event loop, so other slots of
// the window can run inside these calls.
QProgressDialog* StrataView::_create_progress_dialog(const QString& title, const QString& text, int max_value,
                                                     bool cancelable, std::function<void()> cancel_callback) {
    auto* dlg = new QProgressDialog(text, cancelable ? QStringLiteral("Cancel") : QString(), 0, max_value, this);
    dlg->setWindowTitle(title);
    dlg->setWindowModality(Qt::WindowModal);
    if (cancelable) {
        if (cancel_callback) {
            // Only a user's Cancel runs the callback: the programmatic close at
            // 100 disconnects it first (see _update_progress_dialog).
            connect(dlg, &QProgressDialog::canceled, dlg,
                    qorvex::Guard(lcStrataView, "progress cancel").slot(std::move(cancel_callback)));
        } else {
            connect(dlg, &QProgressDialog::canceled, dlg, &QProgressDialog::close);
        }
    } else {
        dlg->setCancelButton(nullptr);
    }
    dlg->show();
    QCoreApplication::processEvents();
    dlg->setValue(0);
    return dlg;
}

void StrataView::_update_progress_dialog(QProgressDialog* msg, int value, const std::optional<QString>& text) {
    QPointer<QProgressDialog> dlg(msg);
    dlg->setValue(value);
    if (text) dlg->setLabelText(*text);
    QCoreApplication::processEvents();
    // Completion is the fixed value 100, whatever max_value the dialog was created with: an update
    // to 50 of 50 does not enter this branch.
    if (dlg && value == 100) {
        disconnect(dlg, &QProgressDialog::canceled, nullptr, nullptr);
        dlg->close();
    }
}
