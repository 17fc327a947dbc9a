/*
 * Builds modal progress dialogs and drives them from code that runs on the window's own thread.
 * Since such work blocks the event loop, both the creation and each update call processEvents so
 * that the dialog is painted and Cancel can be noticed.
 */
#include "window/ProgressDialogs.h"

#include "StrataViewLog.h"

#include "qorvex/core/guard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProgressDialog>

QProgressDialog* makeProgressDialog(QWidget* parent, const QString& title, const QString& text, int max_value,
                                    bool cancelable, std::function<void()> cancel_callback) {
    auto* dlg = new QProgressDialog(text, cancelable ? QStringLiteral("Cancel") : QString(), 0, max_value, parent);
    dlg->setWindowTitle(title);
    dlg->setWindowModality(Qt::WindowModal);
    if (cancelable) {
        if (cancel_callback) {
            // Only a user's Cancel runs the callback: the programmatic close at
            // 100 disconnects it first (see _update_progress_dialog).
            QObject::connect(dlg, &QProgressDialog::canceled, dlg,
                             qorvex::Guard(lcStrataView, "progress cancel").slot(std::move(cancel_callback)));
        } else {
            QObject::connect(dlg, &QProgressDialog::canceled, dlg, &QProgressDialog::close);
        }
    } else {
        dlg->setCancelButton(nullptr);
    }
    return dlg;
}

QProgressDialog* _create_progress_dialog(QWidget* parent, const QString& title, const QString& text, int max_value,
                                         bool cancelable, std::function<void()> cancel_callback) {
    // Held by QPointer because the events processed below may delete the dialog; the pointer then
    // turns null, and the caller receives null.
    const QPointer<QProgressDialog> dlg =
        makeProgressDialog(parent, title, text, max_value, cancelable, std::move(cancel_callback));
    dlg->show();
    QCoreApplication::processEvents();
    if (dlg && dlg->isVisible()) dlg->setValue(0);
    return dlg;
}

void _update_progress_dialog(QProgressDialog* msg, int value, const std::optional<QString>& text) {
    QPointer<QProgressDialog> dlg(msg);
    dlg->setValue(value);
    if (text) dlg->setLabelText(*text);
    QCoreApplication::processEvents();
    if (dlg && value == 100) {
        // Closing a QProgressDialog emits canceled, so without this step finished work would also
        // run the cancel callback. The trigger is the value 100 itself, not the dialog's maximum.
        QObject::disconnect(dlg, &QProgressDialog::canceled, nullptr, nullptr);
        dlg->close();
    }
}
