#pragma once
// IntakeOptions: the load-data settings dialog. Lists the loader functions
// of the user's loader scripts, previews the current one's source, assigns
// functions and file-name filters to the OCT, OCTA and segmentation inputs,
// deletes functions and adds scripts (from a file or from the code editor),
// and builds the loader settings record the main window keeps.
//
// Load-data settings with custom-loader list, assignment buttons, filters,
// and code preview.
//
// Every scan of the loader folder imports every script in it, in the shared
// loader process (utils/script_catalog.h), from a thread of its own while
// the dialog keeps painting; a script that fails to import is skipped and
// logged. Boxes, file dialogs and the menu go through the
// prompter with the dialog as parent; the code editor runs through
// `editorRunner`. No exception leaves a slot or the constructor: a failure
// becomes a critical box titled "Load Data Settings" and the dialog stays
// usable (a loader folder that cannot be listed leaves the list empty).

#include "loading/loader_settings.h"
#include "utils/script_catalog.h"

#include <QDialog>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class CustomLoaderCodeEditorDialog;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

class IntakeOptions : public QDialog {
    Q_OBJECT
public:
    // The record on each row of the function list.
    struct LoaderEntry {
        QString module;
        QString function;
        QString path;  // <loader folder>/<module>.py, native separators
    };

    // Placeholders of the filter fields only: never written into a field nor
    // read back as a filter.
    static inline const QString _DEFAULT_OCT_FILTER = QStringLiteral("*.foct *.oct *.dcm *.img *.mat *.tif *.tiff");
    static inline const QString _DEFAULT_OCTA_FILTER =
        QStringLiteral("*.ssada *.octa *.dcm *.img *.mat *.tif *.tiff");
    static inline const QString _DEFAULT_SEG_FILTER = QStringLiteral("*.json *.dcm *.mat");
    // Which function of a newly added or saved script becomes current.
    static inline const QStringList _PREFERRED_OCT_FUNCTIONS{"load_oct", "load_volume_data", "load_volume",
                                                             "load_data"};
    static inline const QStringList _ASSIGN_BUTTON_TEXTS{"OCT >>", "OCTA >>", "Seg >>"};

    explicit IntakeOptions(QWidget* parentWindow = nullptr,
                           std::shared_ptr<const LoaderSettings> data_loader_settings = nullptr);

    // The dialog's widgets, for tests that drive them.
    struct Widgets {
        QListWidget* list_widget;
        QPushButton *btn_remove, *btn_add_from_file, *btn_add_from_code;
        QPushButton* btn_assign_oct;
        QLineEdit *line_edit_oct, *line_edit_oct_filter;
        QToolButton* btn_clear_oct;
        QPushButton* btn_assign_octa;
        QLineEdit *line_edit_octa, *line_edit_octa_filter;
        QToolButton* btn_clear_octa;
        QPushButton* btn_assign_seg;
        QLineEdit *line_edit_seg, *line_edit_seg_filter;
        QToolButton* btn_clear_seg;
        QPlainTextEdit* code_editor;
        QDialogButtonBox* buttonBox;
    };
    Widgets widgets() const;

    // Script name -> function name -> script file; null until the first scan,
    // replaced as a whole by every scan.
    std::shared_ptr<const script_catalog::LoadedFunctions> loadedFunctions() const { return loaded_functions; }

    // Runs the loader code editor modally and returns its result (exec()
    // unless a test drives the editor instead).
    void setEditorRunner(std::function<int(CustomLoaderCodeEditorDialog&)> runner) {
        editorRunner = std::move(runner);
    }

    // ---- the loader settings record
    static QString _format_loader_line(const QString& module, const QString& function);
    static std::pair<QString, QString> _parse_loader_line(const QString& text);
    // A new record from the fields; none (after a warning box) when no field
    // names a loader and every filter is empty.
    std::shared_ptr<LoaderSettings> get_loader_settings();

    // ---- the function list and the preview
    std::optional<LoaderEntry> _selected_loader_entry() const;
    QString _preferred_function(const QString& module_name, const QStringList& preferred_names) const;
    QString _function_source(const QString& module_name, const QString& function_name) const;

private:
    using Selection = std::pair<QString, QString>;  // (script name, function name)

    QPointer<QWidget> parentWindow;
    const std::shared_ptr<const LoaderSettings> data_loader_settings;
    std::shared_ptr<const script_catalog::LoadedFunctions> loaded_functions;
    // The scripts the last scan left out (by name), with why.
    std::map<QString, QString> skipped_scripts;
    struct Ui {
        QDialogButtonBox* buttonBox = nullptr;
    } ui;
    QListWidget* list_widget = nullptr;
    QPushButton* btn_remove = nullptr;
    QPushButton* btn_add_from_file = nullptr;
    QPushButton* btn_add_from_code = nullptr;
    QPushButton* btn_assign_oct = nullptr;
    QLineEdit* line_edit_oct = nullptr;
    QLineEdit* line_edit_oct_filter = nullptr;
    QToolButton* btn_clear_oct = nullptr;
    QPushButton* btn_assign_octa = nullptr;
    QLineEdit* line_edit_octa = nullptr;
    QLineEdit* line_edit_octa_filter = nullptr;
    QToolButton* btn_clear_octa = nullptr;
    QPushButton* btn_assign_seg = nullptr;
    QLineEdit* line_edit_seg = nullptr;
    QLineEdit* line_edit_seg_filter = nullptr;
    QToolButton* btn_clear_seg = nullptr;
    QPlainTextEdit* code_editor = nullptr;
    std::function<int(CustomLoaderCodeEditorDialog&)> editorRunner;

    // ---- construction and layout
    QToolButton* _make_clear_button();
    int _assign_button_width() const;
    struct LoaderRow {
        QWidget* host;
        QPushButton* btn_assign;
        QLineEdit* line_edit;
        QLineEdit* filter_edit;
        QToolButton* btn_clear;
    };
    LoaderRow _make_loader_row(const QString& assign_text, const QString& filter_placeholder);
    void setupUI();

    // ---- the loader settings record
    void _restore_saved_settings(const std::shared_ptr<const LoaderSettings>& settings);
    // The six fields from `settings` (steps before the list rebuild);
    // the select request the restore then passes, if any.
    std::optional<Selection> _restore_fields(const std::shared_ptr<const LoaderSettings>& settings);
    // Shows a loader field in red, with a tooltip saying so, when the
    // function it names is not among the scanned ones: why its script was
    // left out, when the scan left it out.
    void _mark_missing_loaders();

    // ---- the function list and the preview
    QString _loader_dir() const;
    void _refresh_loader_list(const std::optional<Selection>& select = std::nullopt);
    void _on_list_selection_changed(QListWidgetItem* current, QListWidgetItem* _previous);

    // ---- assigning, deleting and adding
    void _assign_loader_to_line_edit(QLineEdit* line_edit);
    void on_assign_oct_loader();
    void on_assign_octa_loader();
    void on_assign_seg_loader();
    void on_clear_oct_loader();
    void on_clear_octa_loader();
    void on_clear_seg_loader();
    void _on_list_context_menu(const QPoint& pos);
    void _clear_line_edits_matching(const QString& target);
    void _delete_selected_function();
    void on_add_from_file();
    void on_add_from_code();
    void _select_list_entry(const QString& module_name, const QString& function_name);
    void _apply_saved_loader(const QString& path);
    // Reached by no connection; kept under these names.
    void on_browse_folder();
    void on_browse_file();
    void on_text_changed(const QString& _text);

    // Runs a slot's body under the dialog's failure boundary; false when it
    // failed (and a box told the user).
    template <class F>
    bool guarded(F&& body);
    // Connects `signal` of `sender` to `slot` under the failure boundary.
    template <class Sender, class Signal, class Slot>
    void connectGuarded(Sender* sender, Signal signal, Slot slot);
};

Q_DECLARE_METATYPE(IntakeOptions::LoaderEntry)
