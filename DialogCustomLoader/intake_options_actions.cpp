// The load-data settings dialog's actions: assigning the current function to
// an input, clearing an input, deleting a function, and adding scripts from
// a file or from the code editor.

#include "DialogCustomLoader/intake_options.h"

#include "DialogCustomLoader/script_editor.h"

#include "qorvex/utils/fileio_common.h"
#include "qorvex/widgets/prompter.h"
#include "utils/script_catalog_deletion.h"
#include "utils/script_catalog_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>

namespace {

// Turns button presses and menu choices into changes of the input fields or of the scripts on
// disk, then brings the list back in step. Deleting and both ways of adding touch the file first,
// call _refresh_loader_list next, and only then look into loaded_functions or select a row,
// because the refresh replaces both. A loader field holds the same "module.function" text as a
// list row, and fields and rows are matched on that text. Expected failures end the action with a
// box of their own, while other exceptions travel up to the guarded connection.
const QString kSelectFirst = QStringLiteral("Select a loader function in the list first.");

QString noFunctionsIn(const QString& path) { return QStringLiteral("No loader functions were found in:\n") + path; }

// Copies `source` onto `destination` with its content, permission bits (less
// write access for group and others) and access and modification times.
// The copy is written beside the destination and renamed over it only when
// complete, so a failed copy leaves an existing destination as it was.
// Throws HostError.
void copyReplacing(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw qorvex::HostError(in.errorString());
    // The data goes to the temporary path, and the destination changes only at commit(). Every
    // throw in between skips that call.
    qorvex::fileio::AtomicTarget target(destination);
    QFile out(target.tempPath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw qorvex::HostError(out.errorString());
    QByteArray chunk;
    // Reads at most 1 MiB at a time: a file of 2.5 MiB takes three reads with data and a fourth
    // that comes back empty. An empty read means either the end or an error, which is why the
    // error is tested after the loop.
    while (!(chunk = in.read(1 << 20)).isEmpty())
        if (out.write(chunk) != chunk.size()) throw qorvex::HostError(out.errorString());
    if (in.error() != QFileDevice::NoError) throw qorvex::HostError(in.errorString());
    // Flushed before the times are set, since buffered data written later would move the
    // modification time again.
    if (!out.flush()) throw qorvex::HostError(out.errorString());
    // Masking the permissions turns a source of mode 664 into a copy of mode 644. The times are
    // set while the file is still open because setFileTime needs an open file.
    const QFileInfo info(source);
    // Never writable by others: such a script would be refused.
    if (!out.setPermissions(in.permissions() & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther)) ||
        !out.setFileTime(info.fileTime(QFileDevice::FileAccessTime), QFileDevice::FileAccessTime) ||
        !out.setFileTime(info.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime))
        throw qorvex::HostError(out.errorString());
    // Closed before the commit because some platforms refuse to rename an open file.
    out.close();
    target.commit();
}

}  // namespace

// Without a current row the field keeps its text and the user gets a hint. The matching filter
// field is not touched.
void IntakeOptions::_assign_loader_to_line_edit(QLineEdit* line_edit) {
    const std::optional<LoaderEntry> entry = _selected_loader_entry();
    if (!entry) {
        qorvex::prompter().information(this, QStringLiteral("Load Data Settings"), kSelectFirst);
        return;
    }
    // Module "scan" and function "load_oct" give "scan.load_oct". _clear_line_edits_matching
    // depends on exactly this form.
    line_edit->setText(entry->module + QLatin1Char('.') + entry->function);
}

void IntakeOptions::on_assign_oct_loader() { _assign_loader_to_line_edit(line_edit_oct); }
void IntakeOptions::on_assign_octa_loader() { _assign_loader_to_line_edit(line_edit_octa); }
void IntakeOptions::on_assign_seg_loader() { _assign_loader_to_line_edit(line_edit_seg); }

// Empties the filter together with the name, unlike _clear_line_edits_matching, which leaves
// filters in place.
void IntakeOptions::on_clear_oct_loader() {
    line_edit_oct->clear();
    line_edit_oct_filter->clear();
}

void IntakeOptions::on_clear_octa_loader() {
    line_edit_octa->clear();
    line_edit_octa_filter->clear();
}

void IntakeOptions::on_clear_seg_loader() {
    line_edit_seg->clear();
    line_edit_seg_filter->clear();
}

void IntakeOptions::_on_list_context_menu(const QPoint& pos) {
    QListWidgetItem* item = list_widget->itemAt(pos);
    if (!item) return;
    // _delete_selected_function takes no argument and works on the current row, so the clicked row
    // has to become current first.
    list_widget->setCurrentItem(item);
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    QAction* chosen = qorvex::prompter().execMenu(&menu, list_widget->mapToGlobal(pos));
    if (chosen && chosen == remove) _delete_selected_function();
}

// Compares the whole text, case included. A function assigned to two inputs is cleared from both.
void IntakeOptions::_clear_line_edits_matching(const QString& target) {
    for (QLineEdit* field : {line_edit_oct, line_edit_octa, line_edit_seg})
        if (field->text() == target) field->clear();
}

// Works on a copy of the row's entry, which stays valid when the refresh at the end destroys the
// rows.
void IntakeOptions::_delete_selected_function() {
    const std::optional<LoaderEntry> entry = _selected_loader_entry();
    if (!entry) {
        qorvex::prompter().information(this, QStringLiteral("Load Data Settings"), kSelectFirst);
        return;
    }
    const QString full = entry->module + QLatin1Char('.') + entry->function;
    const auto answer = qorvex::prompter().question(
        this, QStringLiteral("Remove Loader Function"),
        QStringLiteral("Mark '%1' as deleted?\n\nA '#deleted' marker will be added in:\n%2")
            .arg(full, QDir::toNativeSeparators(entry->path)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    if (!script_catalog::mark_function_deleted(entry->path, entry->function)) {
        // The file is checked again only to choose the wording. On this path the fields and the
        // list stay as they were.
        const QString why =
            QFileInfo(entry->path).isFile()
                ? QStringLiteral("The script as it is now has no def statement for '%1': a function bound as a "
                                 "lambda or made when the script runs has no def line for a '#deleted' marker to go "
                                 "above (remove it from the script itself), and one edited out of the script is gone "
                                 "already.")
                      .arg(entry->function)
                : QStringLiteral("The script is no longer there.");
        qorvex::prompter().warning(this, QStringLiteral("Remove Loader Function"),
                                   QStringLiteral("Could not mark '%1' as deleted in:\n%2\n\n%3").arg(full, entry->path, why));
        return;
    }
    // Cleared before the rescan, so that the marking at its end finds no field still naming the
    // deleted function.
    _clear_line_edits_matching(full);
    _refresh_loader_list();
}

void IntakeOptions::on_add_from_file() {
    const QString folder = _loader_dir();
    const QString source = qorvex::prompter()
                               .getOpenFileName(this, QStringLiteral("Add loader from file"), folder,
                                                QStringLiteral("Python (*.py);;All Files (*)"))
                               .path;
    if (source.isEmpty()) return;
    const QString destination = QDir(folder).filePath(QFileInfo(source).fileName());
    // Canonical paths resolve links, so picking a script that already lies in the folder is
    // recognised and the copy is skipped. A missing file gives an empty path, and the emptiness
    // test below keeps two empty paths from counting as the same file.
    const QString sourceFile = QFileInfo(source).canonicalFilePath();
    const QString destinationFile = QFileInfo(destination).canonicalFilePath();
    const bool sameFile = !sourceFile.isEmpty() && sourceFile == destinationFile;
    if (!sameFile) {
        if (QFileInfo::exists(destination)) {
            const auto answer = qorvex::prompter().question(
                this, QStringLiteral("Add Loader From File"), QStringLiteral("Replace existing loader file?\n") + destination,
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) return;
        }
        // Only HostError is handled here, to name the copy as what failed. Anything else reaches
        // the guard's general box.
        try {
            copyReplacing(source, destination);
        } catch (const qorvex::HostError& e) {
            qorvex::prompter().warning(this, QStringLiteral("Add Loader From File"),
                                       QStringLiteral("Could not copy loader file:\n") + e.message());
            return;
        }
    }
    const script_catalog::ImportResult imported = script_catalog::load_loader_functions_from_path(destination);
    // A message that is set but empty does not count as an error. A script that imports without
    // offering any function is refused as well.
    if ((imported.message && !imported.message->isEmpty()) || imported.functions.empty()) {
        qorvex::prompter().warning(this, QStringLiteral("Loader Error"),
                                   imported.message && !imported.message->isEmpty() ? *imported.message
                                                                                    : noFunctionsIn(destination));
        return;
    }
    const QString script = script_catalog::pathStem(destination);
    // Has to come before the lookups below, which read the loaded_functions that this call
    // replaces.
    _refresh_loader_list();
    // The rebuild may list nothing of it (every function marked deleted):
    // the user is told rather than left with a silently vanished script.
    if (!loaded_functions || !loaded_functions->contains(script)) {
        qorvex::prompter().warning(this, QStringLiteral("Loader Error"), noFunctionsIn(destination));
        return;
    }
    // Only makes a row current, which also shows its source; no input is assigned.
    const QString function = _preferred_function(script, _PREFERRED_OCT_FUNCTIONS);
    if (!function.isEmpty()) _select_list_entry(script, function);
}

void IntakeOptions::on_add_from_code() {
    std::optional<QString> initial_code;
    std::optional<QString> file_path;
    if (const std::optional<LoaderEntry> entry = _selected_loader_entry(); entry && QFileInfo(entry->path).isFile()) {
        file_path = entry->path;
        // A file that cannot be opened leaves the editor on the template (it
        // then asks before saving over the script); one that opens but is
        // not UTF-8 text stops here with a box.
        if (QFile probe(entry->path); probe.open(QIODevice::ReadOnly)) {
            probe.close();
            initial_code = script_catalog::readScriptText(entry->path);
        }
    }
    // Both optionals are empty when no row is current or its file is gone. A path without code
    // means the file could not be opened.
    CustomLoaderCodeEditorDialog editor(this, initial_code, file_path);
    const int result = editorRunner(editor);
    // An accepted editor without a saved path changes nothing here.
    if (result == QDialog::Accepted && editor.saved_path && !editor.saved_path->isEmpty())
        _apply_saved_loader(*editor.saved_path);
}

// With no matching row the current one stays. Otherwise setCurrentRow emits currentItemChanged if
// the row changes, and that loads the preview.
void IntakeOptions::_select_list_entry(const QString& module_name, const QString& function_name) {
    const QString target = module_name + QLatin1Char('.') + function_name;
    for (int row = 0; row < list_widget->count(); ++row) {
        if (list_widget->item(row)->text() == target) {
            list_widget->setCurrentRow(row);
            return;
        }
    }
}

void IntakeOptions::_apply_saved_loader(const QString& path) {
    const QString script = script_catalog::pathStem(path);
    const script_catalog::ImportResult imported = script_catalog::load_loader_functions_from_path(path);
    // Refreshes before judging the import, unlike on_add_from_file: the editor has already saved
    // the script, so the list has to follow the disk even when the import failed.
    _refresh_loader_list();
    const bool failed = imported.message && !imported.message->isEmpty();
    if (failed || imported.functions.empty() || !loaded_functions || !loaded_functions->contains(script)) {
        qorvex::prompter().warning(this, QStringLiteral("Loader Error"),
                                   failed ? *imported.message : noFunctionsIn(path));
        return;
    }
    const QString function = _preferred_function(script, _PREFERRED_OCT_FUNCTIONS);
    if (!function.isEmpty()) _select_list_entry(script, function);
}

void IntakeOptions::on_browse_folder() { on_add_from_code(); }
void IntakeOptions::on_browse_file() { on_add_from_file(); }
void IntakeOptions::on_text_changed(const QString&) {}
