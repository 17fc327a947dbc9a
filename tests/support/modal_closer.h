#pragma once
// Closes every modal dialog but a progress dialog (a load's) as soon as it
// opens, and counts them: the window tests' answer to the resolution dialog
// that follows a new OCT volume.

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QProgressDialog>
#include <QTimer>

class ModalCloser : public QObject {
public:
    ModalCloser() {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog && !qobject_cast<QProgressDialog*>(dialog)) {
                ++closed;
                dialog->reject();
            }
        });
        m_timer.start();
    }
    int closed = 0;

private:
    QTimer m_timer;
};
