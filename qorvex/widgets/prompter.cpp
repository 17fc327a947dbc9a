/*
 * Implements the prompter on top of the modal Qt dialogs and keeps the pointer that decides which
 * prompter is in use. Callers go through prompter(), which follows that pointer; it starts at a
 * static QtPrompter and is swapped by PrompterOverride for the length of a scope. The calls block
 * until the user has answered. Message boxes are built by two routes: standard buttons through
 * box(), the caller's own labels through choose().
 */
#include "qorvex/widgets/prompter.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>

namespace qorvex {

namespace {

// A box of the caller's own buttons. Esc and the window's close control
// reject it: it closes without a clicked button. (A plain QMessageBox
// without a reject-role button ignores both.)
class ChoiceBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    // Goes straight to QDialog, past QMessageBox's handler, which ignores the close when it finds
    // no escape button.
    void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }
};

class QtPrompter final : public Prompter {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override {
        box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override {
        box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override {
        return box(parent, QMessageBox::Question, title, text, buttons, defaultButton);
    }
    // Returns a position in the given list, whatever order the platform lays the buttons out in.
    int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
               int defaultIndex) override {
        ChoiceBox mb(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        // With Qt's automatic detection, a text containing something like "<b>" could be shown as
        // rich text.
        mb.setTextFormat(Qt::PlainText);
        QList<QAbstractButton*> made;
        for (const auto& label : buttons) made << mb.addButton(label, QMessageBox::ActionRole);
        // An index outside the list, such as -1, sets no default here and leaves that to Qt.
        if (defaultIndex >= 0 && defaultIndex < made.size())
            mb.setDefaultButton(qobject_cast<QPushButton*>(made[defaultIndex]));
        mb.exec();
        // The result of exec() is no use for custom buttons, so the clicked button is looked up
        // instead. When the box was rejected, clickedButton() is null, which is not in the list,
        // and indexOf() gives -1.
        return static_cast<int>(made.indexOf(mb.clickedButton()));
    }
    FileChoice getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                               const QString& filter) override {
        FileChoice c;
        // A cancelled dialog returns an empty string, which callers recognise by the empty path.
        c.path = QFileDialog::getOpenFileName(parent, caption, dir, filter, &c.filter);
        return c;
    }
    FileChoice getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                               const QString& filter) override {
        FileChoice c;
        c.path = QFileDialog::getSaveFileName(parent, caption, dir, filter, &c.filter);
        return c;
    }
    QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override {
        return QFileDialog::getExistingDirectory(parent, caption, dir);
    }
    QString getText(QWidget* parent, const QString& title, const QString& label, const QString& text,
                    bool* ok) override {
        return QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, ok);
    }
    QColor getColor(QWidget* parent, const QColor& initial, const QString& title) override {
        return QColorDialog::getColor(initial, parent, title);
    }
    // Blocks until the menu closes and returns null when no action was picked.
    QAction* execMenu(QMenu* menu, const QPoint& globalPos) override { return menu->exec(globalPos); }

private:
    // The cast holds because the box has standard buttons only, for which exec() returns the
    // button's value.
    static QMessageBox::StandardButton box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
        QMessageBox mb(icon, title, text, buttons, parent);
        mb.setTextFormat(Qt::PlainText);
        mb.setDefaultButton(defaultButton);
        return static_cast<QMessageBox::StandardButton>(mb.exec());
    }
};

// Returns a reference to the pointer itself so that PrompterOverride can replace it. The statics
// are created on first use, which makes it independent of the initialization order of other
// sources.
Prompter*& current() {
    static QtPrompter qtPrompter;
    static Prompter* p = &qtPrompter;
    return p;
}

}  // namespace

// The dialog returns the text, not the index, so of several equal entries the first one's index
// comes back. The list is not editable, so the text is one of the items.
int Prompter::chooseItem(QWidget* parent, const QString& title, const QString& label, const QStringList& items) {
    if (items.isEmpty()) return -1;
    bool ok = false;
    const QString picked = QInputDialog::getItem(parent, title, label, items, 0, false, &ok);
    return ok ? static_cast<int>(items.indexOf(picked)) : -1;
}

Prompter& prompter() { return *current(); }

// The previous pointer is saved before the new one is installed. Nested overrides must end in
// reverse order to restore the right one, and p is not owned, so it has to outlive the guard.
PrompterOverride::PrompterOverride(Prompter* p) : m_previous(current()) { current() = p; }
PrompterOverride::~PrompterOverride() { current() = m_previous; }

}  // namespace qorvex
