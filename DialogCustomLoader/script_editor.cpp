// The loader code editor: construction, widget tree and the Save name rules.
// Test and save: script_editor_save.cpp.

#include "DialogCustomLoader/script_editor.h"

#include "DialogCustomLoader/loader_dialog_common.h"

#include "qorvex/widgets/highlighter.h"
#include "utils/script_catalog_text.h"
#include "utils/script_home.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Turns a typed Save name into a script's base name and builds the editor dialog around that rule.
// The constructor settles the starting text and whether it came from the script file, then
// _setup_ui creates the widgets and connects the buttons. The small getters read the widgets anew
// on each call, so they need _setup_ui to have run, and testing and saving see what the user has
// typed by then.
QString normalized_loader_base_name(const QString& name) {
    const QString trimmed = script_catalog::pyStrip(name);
    if (trimmed.isEmpty()) return QString();
    // The last component as a path names it: empty and "." components do
    // not count ("a/b/" and "a/b/." end in "b"; "." and "/" name none).
    QString component;
    // For "dir/my.loader.py" the loop ends with "my.loader.py".
    for (const QString& part : trimmed.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String(".")) component = part;
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    // The last dot of "my.loader.py" is at 9 of 12 characters, so the stem is "my.loader";
    // ".hidden" and "name." stay whole.
    const QString stem = dot > 0 && dot < component.size() - 1 ? component.left(dot) : component;
    return script_home::sanitize_loader_name(stem);
}

// The parameter file_path is moved into the member of the same name, so later uses must go through
// this->file_path. The member is declared before m_openedWithFileText and is therefore already set
// when that flag is computed.
CustomLoaderCodeEditorDialog::CustomLoaderCodeEditorDialog(QWidget* parent, std::optional<QString> initial_code,
                                                           std::optional<QString> file_path)
    : QDialog(parent),
      file_path(std::move(file_path)),
      m_openedWithFileText(this->file_path && initial_code && !initial_code->isEmpty()) {
    setWindowTitle(QStringLiteral("Custom Data Loader Editor"));
    setModal(true);
    resize(720, 520);
    // Absent or empty code brings up the template. The flag is false in that case, so saving over
    // an existing script asks first.
    const QString code = initial_code && !initial_code->isEmpty()
                             ? *initial_code
                             : QString::fromUtf8(script_home::DEFAULT_LOADER_TEMPLATE);
    _setup_ui(code, this->file_path);
}

void CustomLoaderCodeEditorDialog::_setup_ui(const QString& initial_code, const std::optional<QString>& file_path) {
    // Constructed with the dialog as parent, the layout hands the widgets added to it to the
    // dialog, which deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* buttons = new QHBoxLayout;
    btn_test = new QPushButton(QStringLiteral("Test"));
    btn_ok = new QPushButton(QStringLiteral("OK"));
    btn_cancel = new QPushButton(QStringLiteral("Cancel"));
    buttons->addWidget(btn_test);
    buttons->addStretch(1);
    buttons->addWidget(btn_ok);
    buttons->addWidget(btn_cancel);
    layout->addLayout(buttons);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Save name:")));
    name_edit = new QLineEdit;
    name_edit->setPlaceholderText(QStringLiteral("custom_loader"));
    name_edit->setText(file_path && !file_path->isEmpty() ? script_catalog::pathStem(*file_path)
                                                          : QStringLiteral("custom_loader"));
    nameRow->addWidget(name_edit);
    layout->addLayout(nameRow);

    auto* hint = new QLabel(QStringLiteral("Change Save name if you want a different file name."));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    editor = new QPlainTextEdit;
    editor->setPlainText(initial_code);
    editor->setFont(loader_dialog::codeFont());
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Only the editor has a stretch factor here, so it takes the spare height when the dialog
    // grows.
    layout->addWidget(editor, 1);
    new qorvex::Highlighter(editor->document(), QStringLiteral("dark"));

    connect(btn_test, &QPushButton::clicked, this, [this] { on_test(); });
    connect(btn_ok, &QPushButton::clicked, this, [this] { on_ok(); });
    // Cancel goes straight to reject, leaving saved_path unset.
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString CustomLoaderCodeEditorDialog::_current_code() const { return editor->toPlainText(); }

QString CustomLoaderCodeEditorDialog::_normalized_base_name() const {
    return normalized_loader_base_name(name_edit->text());
}

QString CustomLoaderCodeEditorDialog::_test_module_name() const {
    const QString name = _normalized_base_name();
    return name.isEmpty() ? QStringLiteral("custom_loader") : name;
}
