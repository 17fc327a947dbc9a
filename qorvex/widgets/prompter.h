#pragma once
// Every modal box, question, file dialog and pop-up menu goes through the
// prompter, so that tests can script the answers. Production code uses the
// real Qt dialogs; message texts are always shown as plain text.

#include <QColor>
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace qorvex {

struct FileChoice {
    QString path;      // empty when cancelled
    QString filter;    // the filter the user had selected
};

class Prompter {
public:
    virtual ~Prompter() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton) = 0;
    // A box with custom buttons; the index of the clicked one, -1 when closed
    // (Esc, the window's close control).
    virtual int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                       int defaultIndex) = 0;
    virtual FileChoice getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter) = 0;
    virtual FileChoice getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter) = 0;
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;
    virtual QString getText(QWidget* parent, const QString& title, const QString& label, const QString& text,
                            bool* ok) = 0;
    virtual QColor getColor(QWidget* parent, const QColor& initial, const QString& title) = 0;
    virtual QAction* execMenu(QMenu* menu, const QPoint& globalPos) = 0;
    // One entry of a (possibly long) list, picked in a drop-down box; its
    // index, -1 when cancelled.
    virtual int chooseItem(QWidget* parent, const QString& title, const QString& label, const QStringList& items);
};

// The process-wide prompter (the Qt dialogs unless a test installed another).
Prompter& prompter();
// Installs `p` for as long as the returned guard lives (tests).
class PrompterOverride {
public:
    explicit PrompterOverride(Prompter* p);
    ~PrompterOverride();
    PrompterOverride(const PrompterOverride&) = delete;
    PrompterOverride& operator=(const PrompterOverride&) = delete;

private:
    Prompter* m_previous;
};

}  // namespace qorvex
