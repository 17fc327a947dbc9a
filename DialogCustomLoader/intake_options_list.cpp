// The load-data settings dialog's function list and source preview: the
// scan of the loader folder and the rows it gives.

#include "DialogCustomLoader/intake_options.h"

#include "utils/script_catalog_definitions.h"
#include "utils/script_catalog_deletion.h"
#include "utils/script_catalog_text.h"
#include "utils/script_home.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QThread>

#include <exception>
#include <map>
#include <optional>

// Scans the loader folder on a worker thread and turns the result into list rows, a current row
// and a source preview. _refresh_loader_list replaces loaded_functions and the rows together, and
// the other methods here read from them. Each row carries a LoaderEntry under Qt::UserRole, which
// leads from the selection back to module, function and path. Calls that go through offGuiThread
// look synchronous, but a local event loop handles events other than user input before they
// return.
Q_LOGGING_CATEGORY(lcIntakeOptions, "DialogCustomLoader.intake_options")

namespace {

QString scriptPath(const QString& folder, const QString& module) {
    return QDir(folder).filePath(module + QStringLiteral(".py"));
}

// Runs `work` on a thread of its own; the dialog keeps painting meanwhile
// but takes no input. What `work` throws is thrown here.
template <class Work>
auto offGuiThread(Work work) -> decltype(work()) {
    // Both are written by the worker and read only after wait(), so they need no lock. The
    // optional spares the result type a default constructor.
    std::optional<decltype(work())> result;
    std::exception_ptr failure;
    QEventLoop loop;
    // The lambda refers to locals of this frame, which is sound only because wait() below keeps
    // the frame alive. An exception leaving the thread would end the program, so it is caught and
    // carried over.
    QThread* thread = QThread::create([&] {
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // A worker that ends between this test and exec() does not hang the loop: its quit is queued
    // for this thread and delivered once the loop runs.
    if (!thread->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // finished is emitted shortly before the thread really ends, and deleting a QThread that still
    // runs aborts the program.
    thread->wait();
    delete thread;
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// Scans `folder` off the window's thread; each script's import is bounded
// by its deadline. The scripts left out go to `skipped`, by name, with why.
script_catalog::LoadedFunctions scanOffGuiThread(const QString& folder, std::map<QString, QString>& skipped) {
    QList<script_catalog::ScriptProblem> problems;
    script_catalog::LoadedFunctions loaded =
        offGuiThread([&] { return script_catalog::scan_loader_folder(folder, &problems); });
    // Cleared only after the scan returned, so a scan that throws leaves the earlier reasons in
    // place.
    skipped.clear();
    for (const auto& problem : problems) {
        qCWarning(lcIntakeOptions, "Loader script %s skipped: %s", qUtf8Printable(problem.path),
                  qUtf8Printable(problem.message));
        skipped.emplace(script_catalog::pathStem(problem.path), problem.message);
    }
    return loaded;
}

}  // namespace

QString IntakeOptions::_loader_dir() const { return script_home::get_custom_data_loader_dir(); }

void IntakeOptions::_refresh_loader_list(const std::optional<Selection>& select) {
    const QString folder = _loader_dir();
    // The scan completes before anything is replaced: if it throws, the old rows and the old map
    // both remain.
    loaded_functions = std::make_shared<const script_catalog::LoadedFunctions>(scanOffGuiThread(folder, skipped_scripts));
    {
        // Without the blocker, clearing the list and setting a current row could each start a
        // preview load in the middle of the rebuild.
        const QSignalBlocker blocker(list_widget);
        list_widget->clear();
        QListWidgetItem* remembered = nullptr;
        for (const auto& [module, functions] : *loaded_functions) {
            const QString path = scriptPath(folder, module);
            for (const auto& entry : functions) {
                const QString& function = entry.first;
                auto* item = new QListWidgetItem(module + QLatin1Char('.') + function);
                item->setData(Qt::UserRole, QVariant::fromValue(LoaderEntry{module, function,
                                                                            QDir::toNativeSeparators(path)}));
                list_widget->addItem(item);
                // A request that matches no row leaves remembered null, and the first row becomes
                // current instead.
                if (select && !select->first.isEmpty() && *select == Selection{module, function}) remembered = item;
            }
        }
        if (remembered) list_widget->setCurrentItem(remembered);
        else if (list_widget->count() > 0) list_widget->setCurrentRow(0);
    }
    // Stands in for the blocked signal. With an empty list the item is null and the preview is
    // cleared.
    _on_list_selection_changed(list_widget->currentItem(), nullptr);
    _mark_missing_loaders();
}

std::optional<IntakeOptions::LoaderEntry> IntakeOptions::_selected_loader_entry() const {
    const QListWidgetItem* item = list_widget->currentItem();
    if (!item) return std::nullopt;
    const QVariant data = item->data(Qt::UserRole);
    // A row without a LoaderEntry counts as no selection, where value() alone would give an entry
    // with empty names.
    if (data.metaType() != QMetaType::fromType<LoaderEntry>()) return std::nullopt;
    return data.value<LoaderEntry>();
}

// The order of preferred_names decides: a script with load_data and load_volume gives load_volume
// when the names are _PREFERRED_OCT_FUNCTIONS. If none is present, the map's first function is
// taken; an unknown or empty script gives an empty string.
QString IntakeOptions::_preferred_function(const QString& module_name, const QStringList& preferred_names) const {
    if (!loaded_functions) return QString();
    const auto script = loaded_functions->find(module_name);
    if (script == loaded_functions->end() || script->second.empty()) return QString();
    for (const QString& name : preferred_names)
        if (script->second.contains(name)) return name;
    return script->second.begin()->first;
}

QString IntakeOptions::_function_source(const QString& module_name, const QString& function_name) const {
    const QString name = module_name + QLatin1Char('.') + function_name;
    QString file;
    if (loaded_functions) {
        if (const auto script = loaded_functions->find(module_name); script != loaded_functions->end())
            if (const auto fn = script->second.find(function_name); fn != script->second.end()) file = fn->second;
    }
    if (file.isEmpty()) return QStringLiteral("# Function not found: ") + name + QLatin1Char('\n');
    // The file's text only, read off the window's thread: nothing of the
    // script runs for a preview.
    const QString path = scriptPath(_loader_dir(), module_name);
    // Tries the function's own text first, then the whole script file. If neither is available,
    // the caller gets a one-line "#" note to show.
    const std::optional<QString> text = offGuiThread([&]() -> std::optional<QString> {
        if (std::optional<QString> source = script_catalog::function_source(file, function_name)) return source;
        if (QFileInfo(path).isFile()) return script_catalog::readScriptText(path);
        return std::nullopt;
    });
    return text ? *text : QStringLiteral("# Source unavailable for ") + name + QLatin1Char('\n');
}

void IntakeOptions::_on_list_selection_changed(QListWidgetItem* current, QListWidgetItem*) {
    if (!current || current->data(Qt::UserRole).metaType() != QMetaType::fromType<LoaderEntry>()) {
        code_editor->clear();
        return;
    }
    // Copied out of the row because the preview load below runs an event loop, during which the
    // row itself could go away.
    const auto entry = current->data(Qt::UserRole).value<LoaderEntry>();
    code_editor->setPlainText(_function_source(entry.module, entry.function));
}
