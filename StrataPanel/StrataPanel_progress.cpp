// Window-modal progress dialogs of long panel work (the AI run).

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "qorvex/core/guard.h"

#include <QCoreApplication>
#include <QProgressDialog>

// Shows and advances a percent dialog for a long run. Both methods let events run, so the dialog
// can be deleted during a call: the returned pointer may be null, and callers should hold it in a
// QPointer.
QProgressDialog* StrataPanel::_create_progress_dialog(const QString& title, const QString& text, bool cancelable,
                                                      std::function<void()> cancle_callback) {
    auto* dialog = new QProgressDialog(text, QString(), 0, 100, this);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    // An empty button text gives no cancel button, so canceled comes from closing the window.
    if (cancelable && cancle_callback)
        connect(dialog, &QProgressDialog::canceled, this,
                [callback = std::move(cancle_callback)] { qorvex::Guard(lcStrataPanel, "progress cancel").run(callback); });
    dialog->show();
    QPointer<QProgressDialog> guard(dialog);
    QCoreApplication::processEvents();
    if (!guard) return nullptr;  // something deleted it while events ran
    dialog->setValue(0);
    return dialog;
}

void StrataPanel::_update_progress_dialog(QProgressDialog* msg, int value, const std::optional<QString>& text) {
    if (!msg) return;
    QPointer<QProgressDialog> guard(msg);
    msg->setValue(value);
    // On a modal dialog setValue can run events itself, hence this test before the label is
    // touched.
    if (!guard) return;
    if (text) msg->setLabelText(*text);
    QCoreApplication::processEvents();
    if (guard && value == 100) guard->close();
}
