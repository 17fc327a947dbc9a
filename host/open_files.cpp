/*
 * Operates another window's widgets, found by object name, so that a load started from a request
 * takes the same path as one started by hand. The required widgets are looked up before the first
 * change, so a window that lacks one is left as it was.
 */
#include "open_files.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

namespace {

// A relative path as the user's shell meant it.
QString absolute(const QString& path) { return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath(); }

}  // namespace

QString openInFileTab(QWidget* window, const OpenRequest& request) {
    auto* octField = window->findChild<QLineEdit*>(QStringLiteral("lineEdit_OCTFilename"));
    auto* octaField = window->findChild<QLineEdit*>(QStringLiteral("lineEdit_OCTAFilename"));
    auto* segField = window->findChild<QLineEdit*>(QStringLiteral("lineEdit_SegFilename"));
    auto* load = window->findChild<QPushButton*>(QStringLiteral("pushButton_loadData"));
    if (!octField || !octaField || !segField || !load)
        return QStringLiteral("the window has no File tab with path fields and a Load Data button");
    if (auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget_dataSource")))
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QLatin1String("File")) tabs->setCurrentIndex(i);
    // Handlers connected directly to the field's text change run inside setText, so a partner path
    // they propose is already in place when an explicit one overwrites it below.
    octField->setText(absolute(request.oct));
    if (!request.octa.isEmpty()) octaField->setText(absolute(request.octa));
    if (!request.seg.isEmpty()) segField->setText(absolute(request.seg));
    load->click();
    return {};
}
