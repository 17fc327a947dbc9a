#pragma once
// Window-modal progress dialogs for work the window runs or waits for.

#include <QString>

#include <functional>
#include <optional>

class QProgressDialog;
class QWidget;

// A dialog over `parent`, not shown yet; with `cancelable`, its Cancel button
// runs `cancel_callback` (or closes the dialog when there is none).
QProgressDialog* makeProgressDialog(QWidget* parent, const QString& title, const QString& text, int max_value = 100,
                                    bool cancelable = false, std::function<void()> cancel_callback = {});
// makeProgressDialog, then shows the dialog and paints it (events are
// pumped: the work may end, and close it, meanwhile).
QProgressDialog* _create_progress_dialog(QWidget* parent, const QString& title, const QString& text, int max_value = 100,
                                         bool cancelable = false, std::function<void()> cancel_callback = {});
// Shows `value` (and `text`); at 100 the dialog closes without running the
// cancel callback.
void _update_progress_dialog(QProgressDialog* msg, int value, const std::optional<QString>& text = std::nullopt);
