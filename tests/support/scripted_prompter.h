/*
 * Stands in for the dialogs a test would otherwise have to click through. The overrides share one
 * path: record() appends the request to calls, then take() pops the next scripted answer or
 * returns a fallback; menus ask menuAnswer instead. A test fills the queues before the code under
 * test runs and reads calls or count() afterwards. Answers are used strictly in the order queued,
 * whatever the title or text of the request, so the script must match the order in which the
 * dialogs open.
 */
#pragma once
// A prompter for tests: records every box, question, dialog and menu it is
// asked for and answers from scripts. While it lives it is the process-wide
// prompter. Unscripted questions take their default button; unscripted
// dialogs and menus are cancelled.

#include "qorvex/widgets/prompter.h"

#include <QAction>
#include <QMenu>

#include <deque>
#include <functional>
#include <vector>

class ScriptedPrompter : public qorvex::Prompter {
public:
    struct Call {
        QString kind;  // "information", "warning", "critical", "question", "choose", "open", "save", ...
        QString title;
        QString text;
        QWidget* parent = nullptr;
        // chooseItem() stores its list of items here too.
        QStringList options;  // the buttons offered by choose()
    };

    std::vector<Call> calls;
    std::deque<QMessageBox::StandardButton> questionAnswers;
    std::deque<int> choices;
    // Shared by the open and save dialogs: a test that uses both must queue the answers in the
    // order in which the dialogs appear.
    std::deque<qorvex::FileChoice> files;
    std::deque<QString> directories;
    std::deque<QString> texts;
    std::deque<QColor> colors;
    std::function<QAction*(QMenu*)> menuAnswer;
    // Runs while a question is open (what the user or the host does meanwhile).
    std::function<void()> whileAsking;

    ScriptedPrompter() : m_override(this) {}

    void record(const QString& kind, const QString& title, const QString& text, QWidget* parent = nullptr,
                const QStringList& options = {}) {
        calls.push_back(Call{kind, title, text, parent, options});
    }

    // Matches the kind exactly, so "open" and "save" are counted apart although they share a queue
    // of answers.
    int count(const QString& kind) const {
        int n = 0;
        for (const auto& c : calls) n += c.kind == kind ? 1 : 0;
        return n;
    }

    void information(QWidget* parent, const QString& title, const QString& text) override {
        record("information", title, text, parent);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        record("warning", title, text, parent);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override {
        record("critical", title, text, parent);
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton d) override {
        record("question", title, text, parent);
        // Runs after the question is recorded and before its answer is taken, so the callback can
        // find the question in calls and can still queue the answer to it.
        if (whileAsking) whileAsking();
        return take(questionAnswers, d);
    }
    int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons, int) override {
        record("choose", title, text, parent, buttons);
        return take(choices, -1);
    }
    qorvex::FileChoice getOpenFileName(QWidget*, const QString& caption, const QString& dir,
                                       const QString& filter) override {
        // The folder and filter are joined with "|" into the call's text, so a test can check both
        // in one comparison.
        record("open", caption, dir + "|" + filter);
        return take(files, qorvex::FileChoice{});
    }
    qorvex::FileChoice getSaveFileName(QWidget*, const QString& caption, const QString& dir,
                                       const QString& filter) override {
        record("save", caption, dir + "|" + filter);
        return take(files, qorvex::FileChoice{});
    }
    QString getExistingDirectory(QWidget*, const QString& caption, const QString& dir) override {
        record("directory", caption, dir);
        return take(directories, QString());
    }
    QString getText(QWidget*, const QString& title, const QString& label, const QString&, bool* ok) override {
        record("text", title, label);
        // Must come before take(), which pops the entry: with one text queued, testing afterwards
        // would find the queue empty and report a cancelled dialog.
        if (ok) *ok = !texts.empty();
        return take(texts, QString());
    }
    QColor getColor(QWidget*, const QColor&, const QString& title) override {
        record("color", title, QString());
        return take(colors, QColor());
    }
    int chooseItem(QWidget* parent, const QString& title, const QString& label, const QStringList& items) override {
        record("item", title, label, parent, items);
        return take(choices, -1);
    }
    QAction* execMenu(QMenu* menu, const QPoint&) override {
        record("menu", menu->title(), QString());
        return menuAnswer ? menuAnswer(menu) : nullptr;
    }

private:
    // Moves the front answer out and pops it, so each answer serves one request. An empty queue is
    // no error: the fallback stands for the default button or a cancelled dialog.
    template <class T> static T take(std::deque<T>& queue, T fallback) {
        if (queue.empty()) return fallback;
        T v = std::move(queue.front());
        queue.pop_front();
        return v;
    }
    // Declared last, so it is built after the queues and destroyed before them.
    qorvex::PrompterOverride m_override;
};
