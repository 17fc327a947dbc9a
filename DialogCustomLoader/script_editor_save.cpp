// The loader code editor's Test and OK actions: testing a script from a
// private temporary copy, and saving it into the loader folder.

#include "DialogCustomLoader/script_editor.h"

#include "DialogCustomLoader/loader_dialog_common.h"

#include "utils/script_catalog.h"
#include "utils/script_catalog_text.h"
#include "utils/script_home.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Removes the test folder, but only while it is still a real folder: a
// script that swapped a link in for it must not have the link's target
// emptied. Failures are ignored.
void removeTestFolder(const QString& path) {
    // isDir() follows links and is true for a link to a folder, hence the separate isSymLink()
    // test.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) QDir(path).removeRecursively();
}

// Lists the functions found under the tested name. If there are none there but exactly one module
// was loaded, that module's name and functions are reported instead; with several modules the
// report keeps the tested name and says "(none)".
QString successReport(const QString& moduleName, const script_catalog::LoadedFunctions& loaded) {
    QString module = moduleName;
    script_catalog::FunctionMap functions;
    if (const auto it = loaded.find(moduleName); it != loaded.end()) functions = it->second;
    if (functions.empty() && loaded.size() == 1) {
        module = loaded.begin()->first;
        functions = loaded.begin()->second;
    }
    QStringList names;
    for (const auto& [name, fn] : functions) names << name;  // already in code-point order
    const QString joined = names.join(QStringLiteral(", "));
    return QStringList{QStringLiteral("Loader test succeeded."), QString(), QStringLiteral("Module: ") + module,
                       QStringLiteral("Available functions:"),
                       QStringLiteral("  - ") + (joined.isEmpty() ? QStringLiteral("(none)") : joined)}
        .join(QLatin1Char('\n'));
}

}  // namespace

LoaderTestResult test_loader_code(const QString& code, const QString& moduleName) {
    if (script_catalog::pyStrip(code).isEmpty()) return {false, QStringLiteral("Loader code is empty.")};
    // Declared outside the try block so that the cleanup below still knows the folder after an
    // exception.
    QString folder;
    LoaderTestResult result;
    try {
        QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/qorvex_loader_test_XXXXXX"));
        // Automatic removal is turned off because removeTestFolder does the deleting, after its
        // check for a link.
        temp.setAutoRemove(false);
        // A folder that could not be created takes the same path as other failures: the exception
        // becomes the result's message. The folder name is still empty then, so the cleanup is
        // skipped.
        if (!temp.isValid()) throw qorvex::HostError(temp.errorString());
        folder = temp.path();
        // The file is named after the module, so the import runs under the name the script is
        // being tested as.
        const QString path = QDir(folder).filePath(moduleName + QStringLiteral(".py"));
        script_catalog::writeScriptText(path, code);
        const script_catalog::ImportResult imported = script_catalog::load_loader_functions_from_path(path);
        // A non-empty message means failure even if functions were returned with it; an import
        // without a message must still offer at least one function.
        if (imported.message && !imported.message->isEmpty()) result = {false, *imported.message};
        else if (imported.functions.empty())
            result = {false, QString::fromLatin1(script_catalog::NO_FUNCTIONS_MESSAGE)};
        else
            result = {true, successReport(moduleName, imported.functions)};
    } catch (const std::exception& e) {
        result = {false, QStringLiteral("Loader test failed:\n") + QString::fromUtf8(e.what())};
    }
    if (!folder.isEmpty()) removeTestFolder(folder);
    return result;
}

std::pair<bool, QString> CustomLoaderCodeEditorDialog::_test_code(const QString& code) const {
    if (script_catalog::pyStrip(code).isEmpty()) return {false, QStringLiteral("Loader code is empty.")};
    const LoaderTestResult result = test_loader_code(code, _test_module_name());
    return {result.ok, result.message};
}

// A script that fails its test is an ordinary result and gets a warning box; runReporting handles
// only exceptions.
void CustomLoaderCodeEditorDialog::on_test() {
    loader_dialog::runReporting(this, QStringLiteral("Test Loader"), [this] {
        const auto [ok, message] = _test_code(_current_code());
        if (ok) qorvex::prompter().information(this, QStringLiteral("Test Loader"), message);
        else qorvex::prompter().warning(this, QStringLiteral("Test Loader"), message);
    });
}

// Works in a fixed order: name, target path, overwrite question, write. Each early return has
// already shown a box, so on_ok can stop without a further message.
std::optional<QString> CustomLoaderCodeEditorDialog::_resolve_save_path(const QString& code) {
    const QString base = _normalized_base_name();
    if (base.isEmpty()) {
        qorvex::prompter().warning(this, QStringLiteral("Save Name Required"), QStringLiteral("Enter a loader base name."));
        return std::nullopt;
    }
    const QString fileName = base + QStringLiteral(".py");
    QString target;
    try {
        // Finding the loader folder can itself fail with a HostError, which is reported here with
        // the save message. Other exceptions pass on to runReporting in on_ok.
        target = QDir(script_home::get_custom_data_loader_dir()).filePath(fileName);
    } catch (const qorvex::HostError& e) {
        qorvex::prompter().critical(this, QStringLiteral("Save Failed"),
                                    QStringLiteral("Could not save loader file:\n") + e.message());
        return std::nullopt;
    }
    const QFileInfo targetInfo(target);
    if (targetInfo.isFile()) {
        // Only a script opened with its own text is saved over without asking.
        const QString edited = m_openedWithFileText ? QFileInfo(*file_path).canonicalFilePath() : QString();
        // Canonical paths have links and ".." resolved, so two spellings of one file compare
        // equal. The result is empty for a file that does not exist, and the emptiness checks keep
        // two such results from counting as a match.
        const QString existing = targetInfo.canonicalFilePath();
        const bool sameFile = !edited.isEmpty() && !existing.isEmpty() && edited == existing;
        if (!sameFile) {
            const auto answer = qorvex::prompter().question(
                this, QStringLiteral("Overwrite Loader"),
                QStringLiteral("A loader named '%1' already exists.\n\nOverwrite it?").arg(fileName),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            // Anything but Yes, including closing the box, leaves the existing file untouched and
            // the editor open.
            if (answer != QMessageBox::Yes) return std::nullopt;
        }
    }
    try {
        script_catalog::writeScriptText(target, code);
    } catch (const qorvex::HostError& e) {
        qorvex::prompter().critical(this, QStringLiteral("Save Failed"),
                                    QStringLiteral("Could not save loader file:\n") + e.message());
        return std::nullopt;
    }
    return target;
}

void CustomLoaderCodeEditorDialog::on_ok() {
    loader_dialog::runReporting(this, QStringLiteral("Save Failed"), [this] {
        // The text is read once, so what is written is exactly what was tested.
        const QString code = _current_code();
        const auto [ok, message] = _test_code(code);
        if (!ok) {
            // A failed test does not forbid saving, but No is the preset answer, and declining
            // returns to the open editor.
            const auto answer = qorvex::prompter().question(
                this, QStringLiteral("Save Loader"), message + QStringLiteral("\n\nSave this loader anyway?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) return;
        }
        const std::optional<QString> path = _resolve_save_path(code);
        if (!path || path->isEmpty()) return;
        // Set before accept(), since accepting emits signals whose handlers may already read the
        // path.
        saved_path = *path;
        accept();
    });
}
