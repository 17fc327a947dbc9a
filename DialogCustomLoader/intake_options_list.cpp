// The load-data settings dialog's function list and source preview: the
// scan of the loader folder and the rows it gives.

#include "DialogCustomLoader/intake_options.h"

#include "utils/script_catalog_deletion.h"
#include "utils/script_catalog_text.h"
#include "utils/script_home.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>

namespace {

QString scriptPath(const QString& folder, const QString& module) {
    return QDir(folder).filePath(module + QStringLiteral(".py"));
}

}  // namespace

QString IntakeOptions::_loader_dir() const { return script_home::get_custom_data_loader_dir(); }

void IntakeOptions::_cleanup_deleted_loader_files() {
    // A script that cannot be read or removed stays and is skipped.
    script_catalog::cleanup_deleted_loader_files(_loader_dir());
}

void IntakeOptions::_filter_deleted_functions() {
    if (!loaded_functions || loaded_functions->empty()) return;
    auto kept = std::make_shared<script_catalog::LoadedFunctions>(*loaded_functions);
    script_catalog::filter_deleted_functions(*kept, _loader_dir());
    loaded_functions = std::move(kept);
}

void IntakeOptions::_refresh_loader_list(const std::optional<Selection>& select) {
    _cleanup_deleted_loader_files();
    const QString folder = _loader_dir();
    auto loaded = std::make_shared<script_catalog::LoadedFunctions>();
    for (const QString& path : script_catalog::loader_script_paths(folder)) {
        script_catalog::ImportResult result = script_catalog::load_loader_functions_from_path(path);
        if (!result.message) loaded->merge(result.functions);
    }
    loaded_functions = std::move(loaded);
    _filter_deleted_functions();

    {
        const QSignalBlocker blocker(list_widget);
        list_widget->clear();
        if (loaded_functions->empty()) return;
        QListWidgetItem* remembered = nullptr;
        for (const auto& [module, functions] : *loaded_functions) {
            const QString path = scriptPath(folder, module);
            for (const auto& [function, handle] : functions) {
                bool deleted = false;
                try {
                    deleted = script_catalog::is_function_deleted(path, function);
                } catch (const script_catalog::ScriptFileError&) {
                    // Unreadable now: listed as the import found it.
                }
                if (deleted) continue;
                auto* item = new QListWidgetItem(module + QLatin1Char('.') + function);
                item->setData(Qt::UserRole, QVariant::fromValue(LoaderEntry{module, function,
                                                                            QDir::toNativeSeparators(path)}));
                list_widget->addItem(item);
                if (select && !select->first.isEmpty() && *select == Selection{module, function}) remembered = item;
            }
        }
        if (remembered) list_widget->setCurrentItem(remembered);
        else if (list_widget->count() > 0) list_widget->setCurrentRow(0);
    }
    _on_list_selection_changed(list_widget->currentItem(), nullptr);
}

std::optional<IntakeOptions::LoaderEntry> IntakeOptions::_selected_loader_entry() const {
    const QListWidgetItem* item = list_widget->currentItem();
    if (!item) return std::nullopt;
    const QVariant data = item->data(Qt::UserRole);
    if (data.metaType() != QMetaType::fromType<LoaderEntry>()) return std::nullopt;
    return data.value<LoaderEntry>();
}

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
    qorvex::PyHandle handle;
    if (loaded_functions) {
        if (const auto script = loaded_functions->find(module_name); script != loaded_functions->end())
            if (const auto fn = script->second.find(function_name); fn != script->second.end()) handle = fn->second;
    }
    if (!handle) return QStringLiteral("# Function not found: ") + name + QLatin1Char('\n');
    if (std::optional<QString> source = script_catalog::function_source(handle)) return *source;
    const QString path = scriptPath(_loader_dir(), module_name);
    if (QFileInfo(path).isFile()) return script_catalog::readScriptText(path);
    return QStringLiteral("# Source unavailable for ") + name + QLatin1Char('\n');
}

void IntakeOptions::_on_list_selection_changed(QListWidgetItem* current, QListWidgetItem*) {
    if (!current || current->data(Qt::UserRole).metaType() != QMetaType::fromType<LoaderEntry>()) {
        code_editor->clear();
        return;
    }
    const auto entry = current->data(Qt::UserRole).value<LoaderEntry>();
    code_editor->setPlainText(_function_source(entry.module, entry.function));
}
