/*
 * Answers every prompt at once, so code that asks the user can run in a test without a dialog
 * blocking it. The three message calls append to one list in the order they were made, for the
 * test to inspect afterwards. Questions and choosers leave no record and act like a user who
 * accepts the default or backs out.
 */
#pragma once
// A prompter that records every message box instead of showing it.

#include "qorvex/widgets/prompter.h"

#include <vector>

struct ShownBox {
    QString kind;  // "information", "warning" or "critical"
    // Not owned; it is kept as the caller passed it.
    QWidget* parent;
    QString title;
    QString text;
};

class ScriptedPrompter : public qorvex::Prompter {
public:
    // Never cleared here, so it holds everything shown since the prompter was made.
    std::vector<ShownBox> boxes;

    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        boxes.push_back({QStringLiteral("information"), parent, title, text});
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        boxes.push_back({QStringLiteral("warning"), parent, title, text});
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override
    {
        boxes.push_back({QStringLiteral("critical"), parent, title, text});
    }
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton defaultButton) override
    {
        // The caller's own default decides, whichever buttons were offered.
        return defaultButton;
    }
    // List positions start at 0, so -1 stands for no choice.
    int choose(QWidget*, const QString&, const QString&, const QStringList&, int) override { return -1; }
    qorvex::FileChoice getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    qorvex::FileChoice getSaveFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    QString getExistingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    QString getText(QWidget*, const QString&, const QString&, const QString&, bool* ok) override
    {
        // `ok` may be null. False tells a cancelled prompt from an empty text that was accepted.
        if (ok)
            *ok = false;
        return {};
    }
    // A default QColor is invalid, which is also what Qt's colour dialog returns on cancel.
    QColor getColor(QWidget*, const QColor&, const QString&) override { return {}; }
    // Null is what QMenu::exec returns when a menu closes without a choice.
    QAction* execMenu(QMenu*, const QPoint&) override { return nullptr; }
};
