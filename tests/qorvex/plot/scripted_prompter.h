/*
 * Stands in for the user in widget tests, so that no dialog or menu opens and waits for input. A
 * test sets nextColor and menuAnswer before it triggers the widget; getColor() and execMenu() hand
 * these back and count the calls. The other questions get fixed replies: the default button, -1 or
 * an empty result.
 */
#pragma once
// A prompter whose colour dialog and menus answer from a script.

#include "qorvex/widgets/prompter.h"

#include <QAction>
#include <QMenu>

#include <functional>

class ScriptedPrompter : public qorvex::Prompter {
public:
    QColor nextColor;                                  // invalid = cancelled
    // Receives the menu that would have been shown and returns the action to pick from it, or
    // null.
    std::function<QAction*(QMenu*)> menuAnswer;        // null = menu dismissed
    int colorDialogs = 0;
    int menus = 0;

    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton d) override {
        return d;
    }
    int choose(QWidget*, const QString&, const QString&, const QStringList&, int) override { return -1; }
    qorvex::FileChoice getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    qorvex::FileChoice getSaveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString getExistingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    QString getText(QWidget*, const QString&, const QString&, const QString&, bool* ok) override {
        // ok tells a cancelled input from an empty text that was confirmed.
        if (ok) *ok = false;
        return {};
    }
    QColor getColor(QWidget*, const QColor&, const QString&) override {
        ++colorDialogs;
        return nextColor;
    }
    QAction* execMenu(QMenu* menu, const QPoint&) override {
        ++menus;
        return menuAnswer ? menuAnswer(menu) : nullptr;
    }
};
