// The load-data settings dialog's record: the loader line in the three
// loader fields, restoring a record into the fields, and building a new one.

#include "DialogCustomLoader/intake_options.h"

#include "qorvex/widgets/prompter.h"
#include "utils/script_catalog_text.h"

#include <QDir>
#include <QLineEdit>
#include <QPalette>

using script_catalog::pyStrip;

namespace {

// Marks "no custom loader" on both sides of the conversion. _format_loader_line returns it for a
// blank module, _parse_loader_line returns it for a blank line or "default" in any case, and
// _restore_fields shows it as an empty field. Code that tests for a chosen loader compares the
// module with this exact lower-case text.
const QString kDefault = QStringLiteral("default");

// Looks the module up among the scripts that were left out, whose map value is the reason shown on
// the third line. Passing several arguments to one arg() call fills the places in a single pass,
// so a "%1" inside a script name is not expanded again.
QString missingLoaderText(const QString& line, const QString& module, const std::map<QString, QString>& skipped) {
    if (const auto left = skipped.find(module); left != skipped.end())
        return QStringLiteral("Missing: '%1' is not among the loader scripts: its script %2.py was left out.\n%3")
            .arg(line, module, left->second);
    return QStringLiteral("Missing: '%1' is no longer among the loader scripts (its script was removed or renamed, "
                          "or the function was deleted)")
        .arg(line);
}

}  // namespace

// A script's name is its file's stem, kept whole: points and blanks
// included. A function's name is an identifier, so the line's last point
// separates the two.
QString IntakeOptions::_format_loader_line(const QString& module, const QString& function) {
    const QString f = pyStrip(function);
    // The strip only decides whether the module is blank; the module itself goes into the line
    // untrimmed, because blanks belong to the script's name.
    if (pyStrip(module).isEmpty() || module == kDefault) return kDefault;
    if (f.isEmpty()) return module;
    return module + QLatin1Char('.') + f;
}

// Splits at the last point, so "scan.v2.load" gives module "scan.v2" and function "load". The
// trimmed copy serves only the test for the default; the module is cut from the untrimmed text,
// while the function is stripped.
std::pair<QString, QString> IntakeOptions::_parse_loader_line(const QString& text) {
    const QString t = pyStrip(text);
    if (t.isEmpty() || t.toLower() == kDefault) return {kDefault, QString()};
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {text, QString()};
    return {text.left(dot), pyStrip(text.mid(dot + 1))};
}

std::optional<IntakeOptions::Selection> IntakeOptions::_restore_fields(
    const std::shared_ptr<const LoaderSettings>& settings) {
    // A null record empties all six fields and selects nothing.
    if (!settings) {
        for (QLineEdit* field : {line_edit_oct, line_edit_octa, line_edit_seg, line_edit_oct_filter,
                                 line_edit_octa_filter, line_edit_seg_filter})
            field->setText(QString());
        return std::nullopt;
    }
    // The three arrays run in parallel: index 0 is OCT, 1 is OCTA and 2 is segmentation, so their
    // order must stay the same.
    const strataview::loading::LoaderEntry* entries[] = {&settings->oct_loader, &settings->octa_loader,
                                                         &settings->seg_loader};
    QLineEdit* loaders[] = {line_edit_oct, line_edit_octa, line_edit_seg};
    QLineEdit* filters[] = {line_edit_oct_filter, line_edit_octa_filter, line_edit_seg_filter};
    for (int i = 0; i < 3; ++i) {
        const QString line = _format_loader_line(entries[i]->module, entries[i]->function);
        // An empty field parses back to kDefault, so the default survives the round trip without
        // being shown.
        loaders[i]->setText(line == kDefault ? QString() : line);
    }
    for (int i = 0; i < 3; ++i) filters[i]->setText(entries[i]->filter);
    const auto& oct = settings->oct_loader;
    // Only the OCT loader can become the list selection, and only when it names both a module and
    // a function.
    if (oct.module != kDefault && !oct.function.isEmpty()) return Selection{oct.module, oct.function};
    return std::nullopt;
}

void IntakeOptions::_restore_saved_settings(const std::shared_ptr<const LoaderSettings>& settings) {
    const std::optional<Selection> select = _restore_fields(settings);
    // Without a record the constructor's scan stands.
    if (settings) _refresh_loader_list(select);
}

void IntakeOptions::_mark_missing_loaders() {
    for (QLineEdit* field : {line_edit_oct, line_edit_octa, line_edit_seg}) {
        const auto [module, function] = _parse_loader_line(field->text());
        // Until a scan has filled loaded_functions nothing can be judged, so every field counts as
        // present.
        const bool missing = loaded_functions && module != kDefault &&
                             !script_catalog::find_loader_function(*loaded_functions, module, function);
        QPalette palette = field->palette();
        // The normal colour comes from the dialog's palette because the field's own may still be
        // red from an earlier run. Colour and tooltip are set on both outcomes, which clears the
        // mark once a loader is found again.
        palette.setColor(QPalette::Text, missing ? QColor(Qt::red) : this->palette().color(QPalette::Text));
        field->setPalette(palette);
        field->setToolTip(missing ? missingLoaderText(field->text(), module, skipped_scripts) : QString());
    }
}

// Builds a new record from the fields, or warns and returns null when they hold neither a loader
// nor a filter. Names are taken as typed and are not looked up in loaded_functions here.
std::shared_ptr<LoaderSettings> IntakeOptions::get_loader_settings() {
    // The scan must come before the record is built, since the record takes loaded_functions with
    // it.
    if (!loaded_functions || loaded_functions->empty()) _refresh_loader_list();
    const QString path = QDir::toNativeSeparators(_loader_dir());
    const auto oct = _parse_loader_line(line_edit_oct->text());
    const auto octa = _parse_loader_line(line_edit_octa->text());
    const auto seg = _parse_loader_line(line_edit_seg->text());
    const QString octFilter = pyStrip(line_edit_oct_filter->text());
    const QString octaFilter = pyStrip(line_edit_octa_filter->text());
    const QString segFilter = pyStrip(line_edit_seg_filter->text());
    const bool namesLoader = oct.first != kDefault || octa.first != kDefault || seg.first != kDefault;
    const bool hasFilter = !octFilter.isEmpty() || !octaFilter.isEmpty() || !segFilter.isEmpty();
    // One filter is enough for a record: with only an OCT filter set, all three entries name
    // "default" and the filter is still kept.
    if (!namesLoader && !hasFilter) {
        qorvex::prompter().warning(this, QStringLiteral("Warning"),
                                   QStringLiteral("No loader selected. Default loader will be used."));
        return nullptr;
    }
    auto record = std::make_shared<LoaderSettings>();
    record->path = path;
    record->loaded_functions = loaded_functions;
    record->oct_loader = {oct.first, oct.second, octFilter};
    record->octa_loader = {octa.first, octa.second, octaFilter};
    record->seg_loader = {seg.first, seg.second, segFilter};
    return record;
}
