#pragma once
// CustomLoaderCodeEditorDialog: the modal editor in which the user writes or
// edits one loader script, tests it (an import from a private temporary
// copy, reporting the functions it offers) and saves it under a Save name
// into the per-user loader folder. After an accepted run `saved_path` holds
// the path of the script just written.
//
// Every box goes through the prompter with the dialog as parent; no
// exception leaves a slot (a failure becomes a critical box and the dialog
// stays open).

#include <QDialog>
#include <QString>

#include <optional>
#include <utility>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The Save name `name` as a script name: trimmed; empty when blank; else the
// last path component's stem (without its last suffix unless that dot is the
// component's first or last character), sanitised into a module name.
QString normalized_loader_base_name(const QString& name);

// The result of testing a script: success and the text for the user.
struct LoaderTestResult {
    bool ok = false;
    QString message;
};

// Imports `code` as the module `moduleName` from a private temporary folder
// (removed afterwards) and reports the functions it offers. Shows nothing.
LoaderTestResult test_loader_code(const QString& code, const QString& moduleName);

class CustomLoaderCodeEditorDialog : public QDialog {
    Q_OBJECT
public:
    explicit CustomLoaderCodeEditorDialog(QWidget* parent = nullptr,
                                          std::optional<QString> initial_code = std::nullopt,
                                          std::optional<QString> file_path = std::nullopt);

    // The script file being edited (as given), none for a new script.
    const std::optional<QString> file_path;
    // The written script's full path; set only by OK, just before accepting.
    std::optional<QString> saved_path;

    QPushButton* btn_test = nullptr;
    QPushButton* btn_ok = nullptr;
    QPushButton* btn_cancel = nullptr;
    QLineEdit* name_edit = nullptr;
    QPlainTextEdit* editor = nullptr;

    QString _current_code() const;
    QString _normalized_base_name() const;
    QString _test_module_name() const;
    std::pair<bool, QString> _test_code(const QString& code) const;
    // Checks the Save name, asks before overwriting another script, writes
    // the file; the written path, or none (after a box) when nothing was written.
    std::optional<QString> _resolve_save_path(const QString& code);

public Q_SLOTS:
    void on_test();
    void on_ok();

private:
    void _setup_ui(const QString& initial_code, const std::optional<QString>& file_path);
    // Whether the editor started from the script file's own text: only then
    // does saving over that file need no question.
    const bool m_openedWithFileText;
};
