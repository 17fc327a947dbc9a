// The load-data settings dialog: construction, widget tree and connections.
// The record: intake_options_record.cpp; the list and preview:
// intake_options_list.cpp; assigning, deleting and adding:
// intake_options_actions.cpp.

#include "DialogCustomLoader/intake_options.h"

#include "DialogCustomLoader/intake_options_guard.h"
#include "DialogCustomLoader/loader_dialog_common.h"
#include "DialogCustomLoader/script_editor.h"

#include "qorvex/widgets/highlighter.h"
#include "utils/theme/window_theme.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Builds the widget tree, wires its signals to the slots, and fills the fields from the settings
// handed in. The order is fixed: setupUI creates the widgets and connections, then the folder scan
// fills the list, then the saved values are restored, because both later steps write into those
// widgets. The scan and the restore are guarded separately, so an exception in the first is
// reported and does not stop the second. The three loader rows come from one factory, and setupUI
// copies the returned pointers to the members that the slots use.
IntakeOptions::IntakeOptions(QWidget* parentWindow, std::shared_ptr<const LoaderSettings> data_loader_settings)
    : QDialog(parentWindow), parentWindow(parentWindow), data_loader_settings(std::move(data_loader_settings)) {
    // on_add_from_code calls editorRunner without testing it, and calling an empty std::function
    // throws, so a default is in place from the start.
    editorRunner = [](CustomLoaderCodeEditorDialog& editor) { return editor.exec(); };
    setupUI();
    const bool listed = guarded([this] { _refresh_loader_list(); });
    // When the folder could not be scanned the fields are still filled; the
    // box has told why the list is empty.
    guarded([this, listed] {
        // The this-> matters: the constructor parameter of the same name was emptied by std::move,
        // and only the member still holds the settings. The selection that _restore_fields returns
        // is dropped on the other branch.
        if (listed) _restore_saved_settings(this->data_loader_settings);
        else _restore_fields(this->data_loader_settings);
    });
}

IntakeOptions::Widgets IntakeOptions::widgets() const {
    // Filled by position, so the order must follow the declaration of Widgets. Neighbours such as
    // line_edit_oct and line_edit_oct_filter share a type, and swapping them would still compile.
    return {list_widget,     btn_remove,     btn_add_from_file,     btn_add_from_code,
            btn_assign_oct,  line_edit_oct,  line_edit_oct_filter,  btn_clear_oct,
            btn_assign_octa, line_edit_octa, line_edit_octa_filter, btn_clear_octa,
            btn_assign_seg,  line_edit_seg,  line_edit_seg_filter,  btn_clear_seg,
            code_editor,     ui.buttonBox};
}

QToolButton* IntakeOptions::_make_clear_button() {
    auto* button = new QToolButton;
    strataview::showStandardIconInTextColour(button, QStyle::SP_DialogCloseButton);
    button->setToolTip(QStringLiteral("Clear"));
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    return button;
}

// Gives the three assign buttons one common width, so the fields beside them line up. It is the
// widest caption plus 28 pixels, with a floor of 96: a widest caption of 50 gives 78 and so 96,
// one of 80 gives 108.
int IntakeOptions::_assign_button_width() const {
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (const QString& text : _ASSIGN_BUTTON_TEXTS) widest = std::max(widest, metrics.horizontalAdvance(text));
    return std::max(widest + 28, 96);
}

// The widgets are created without a parent. setLayout hands them to the host, and the host itself
// has no owner until the caller adds it to a layout that is installed on a widget.
IntakeOptions::LoaderRow IntakeOptions::_make_loader_row(const QString& assign_text,
                                                         const QString& filter_placeholder) {
    auto* btn_assign = new QPushButton(assign_text);
    btn_assign->setFixedWidth(_assign_button_width());
    auto* line_edit = new QLineEdit;
    // Read-only stops typing only: setText and clear still work on the field and still emit
    // textChanged.
    line_edit->setReadOnly(true);
    line_edit->setPlaceholderText(QStringLiteral("default"));
    auto* filter_edit = new QLineEdit;
    filter_edit->setPlaceholderText(filter_placeholder);
    filter_edit->setToolTip(
        QStringLiteral("Space-separated file patterns (e.g. *.mat *.tif). Matching files use this custom loader."));
    QToolButton* btn_clear = _make_clear_button();

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(btn_assign);
    // Spare width is shared 2 to 1 between the name field and the filter field.
    row->addWidget(line_edit, 2);
    row->addWidget(new QLabel(QStringLiteral("Filters:")));
    row->addWidget(filter_edit, 1);
    row->addWidget(btn_clear);
    auto* host = new QWidget;
    host->setLayout(row);
    return {host, btn_assign, line_edit, filter_edit, btn_clear};
}

// Runs once, before anything reads the widget pointers. In the grid the list column spans rows 0
// to 3 on the left, the loader rows take rows 0 to 2 on the right with the preview in row 3, and
// the button box runs across row 4.
void IntakeOptions::setupUI() {
    setWindowTitle(QStringLiteral("Load Data Settings"));
    setModal(true);
    resize(900, 620);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* group = new QGroupBox(QString());
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(7, 7, 7, 7);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);

    list_widget = new QListWidget;
    list_widget->setMinimumWidth(190);
    list_widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Without this policy the list would not emit customContextMenuRequested, and
    // _on_list_context_menu would not run.
    list_widget->setContextMenuPolicy(Qt::CustomContextMenu);

    btn_remove = new QPushButton(QStringLiteral("Remove"));
    btn_add_from_file = new QPushButton(QStringLiteral("Add from file"));
    btn_add_from_code = new QPushButton(QStringLiteral("Add from code"));
    auto* list_buttons = new QHBoxLayout;
    list_buttons->addWidget(btn_remove);
    list_buttons->addWidget(btn_add_from_file);
    list_buttons->addWidget(btn_add_from_code);

    auto* left_column = new QVBoxLayout;
    left_column->setSpacing(6);
    left_column->addWidget(list_widget, 1);
    left_column->addLayout(list_buttons);
    auto* left_host = new QWidget;
    left_host->setLayout(left_column);
    grid->addWidget(left_host, 0, 0, 4, 1);

    const LoaderRow oct = _make_loader_row(_ASSIGN_BUTTON_TEXTS[0], _DEFAULT_OCT_FILTER);
    btn_assign_oct = oct.btn_assign;
    line_edit_oct = oct.line_edit;
    line_edit_oct_filter = oct.filter_edit;
    btn_clear_oct = oct.btn_clear;
    grid->addWidget(oct.host, 0, 1, 1, 2);
    const LoaderRow octa = _make_loader_row(_ASSIGN_BUTTON_TEXTS[1], _DEFAULT_OCTA_FILTER);
    btn_assign_octa = octa.btn_assign;
    line_edit_octa = octa.line_edit;
    line_edit_octa_filter = octa.filter_edit;
    btn_clear_octa = octa.btn_clear;
    grid->addWidget(octa.host, 1, 1, 1, 2);
    const LoaderRow seg = _make_loader_row(_ASSIGN_BUTTON_TEXTS[2], _DEFAULT_SEG_FILTER);
    btn_assign_seg = seg.btn_assign;
    line_edit_seg = seg.line_edit;
    line_edit_seg_filter = seg.filter_edit;
    btn_clear_seg = seg.btn_clear;
    grid->addWidget(seg.host, 2, 1, 1, 2);

    code_editor = new QPlainTextEdit;
    code_editor->setReadOnly(true);
    code_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    code_editor->setFont(loader_dialog::codeFont());
    code_editor->setMinimumHeight(120);
    code_editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grid->addWidget(code_editor, 3, 1, 1, 2);
    new qorvex::Highlighter(code_editor->document(), QStringLiteral("dark"));

    ui.buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    grid->addWidget(ui.buttonBox, 4, 0, 1, 3);

    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    // Only the preview's row stretches, so extra height goes to the source text and not to the
    // loader rows.
    grid->setRowStretch(3, 1);
    outer->addWidget(group, 1);

    connectGuarded(btn_remove, &QPushButton::clicked, [this] { _delete_selected_function(); });
    connectGuarded(btn_add_from_file, &QPushButton::clicked, [this] { on_add_from_file(); });
    connectGuarded(btn_add_from_code, &QPushButton::clicked, [this] { on_add_from_code(); });
    connectGuarded(btn_assign_oct, &QPushButton::clicked, [this] { on_assign_oct_loader(); });
    connectGuarded(btn_assign_octa, &QPushButton::clicked, [this] { on_assign_octa_loader(); });
    connectGuarded(btn_assign_seg, &QPushButton::clicked, [this] { on_assign_seg_loader(); });
    connectGuarded(btn_clear_oct, &QToolButton::clicked, [this] { on_clear_oct_loader(); });
    connectGuarded(btn_clear_octa, &QToolButton::clicked, [this] { on_clear_octa_loader(); });
    connectGuarded(btn_clear_seg, &QToolButton::clicked, [this] { on_clear_seg_loader(); });
    // textChanged also fires for setText and clear, so assigning, clearing and deleting refresh
    // the marks without calling for it. The filter fields are left out because the marks concern
    // function names.
    for (QLineEdit* field : {line_edit_oct, line_edit_octa, line_edit_seg})
        connectGuarded(field, &QLineEdit::textChanged, [this] { _mark_missing_loaders(); });
    // _refresh_loader_list blocks this signal while it rebuilds the rows and then calls the slot
    // itself.
    connectGuarded(list_widget, &QListWidget::currentItemChanged,
                   [this](QListWidgetItem* current, QListWidgetItem* previous) {
                       _on_list_selection_changed(current, previous);
                   });
    connectGuarded(list_widget, &QListWidget::customContextMenuRequested,
                   [this](const QPoint& pos) { _on_list_context_menu(pos); });
    // OK and Cancel only close the dialog with a result code. No record is built here;
    // get_loader_settings has to be called for that.
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
