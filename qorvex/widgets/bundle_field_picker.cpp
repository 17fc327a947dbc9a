/*
 * Turns the fields of a bundle into button labels, asks the prompter for one and maps the clicked
 * index back to the field.
 */
#include "qorvex/widgets/bundle_field_picker.h"

#include "qorvex/core/pytext.h"
#include "qorvex/widgets/prompter.h"

namespace qorvex {

QString bundleFieldLabel(const BundleField& field) {
    return QStringLiteral("%1 (%2, %3)").arg(field.name(), field.content_kind(), field.summary());
}

BundleFieldChoice select_bundle_field(QWidget* parent, const BundlePtr& bundle, const QString& filename, const QString& title) {
    if (!bundle || bundle->fields.empty()) return {};
    QStringList buttons;
    for (const auto& f : bundle->fields) buttons << bundleFieldLabel(f);
    buttons << QStringLiteral("Cancel");
    const QString text = QStringLiteral("Choose the field of %1 to load:").arg(pyBasename(filename));
    const int index = prompter().choose(parent, title, text, buttons, 0);
    // Cancel sits behind the fields: with three fields it is index 3, and a closed box gives -1.
    if (index < 0 || index >= static_cast<int>(bundle->fields.size())) return {};
    // The returned pointer refers into the bundle, which must outlive the choice.
    const auto& field = bundle->fields[static_cast<std::size_t>(index)];
    return {&field, buttons[index]};
}

}  // namespace qorvex
