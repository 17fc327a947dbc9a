#pragma once
// The extension object the host loads: metadata and the tool window factory.

#include "qorvex/sdk/base_extension.h"

#include <functional>
#include <optional>

class StrataViewExtension : public qorvex::sdk::BaseExtension {
public:
    StrataViewExtension();

    QString get_author() const override;
    QString get_version() const override;
    QString get_description() const override;
    QString get_category() const override;
    // Logs "Extension initialized with ID: <id>" on the first call in the
    // process; every call builds a new StrataView window.
    QWidget* create_widget(QWidget* parent = nullptr, const QVariantMap& options = {}) override;
};

// Companion libraries that are looked for when the extension loads; a missing
// group is logged once and otherwise ignored. `tryLoad` returns the failure
// text of a library that cannot be loaded.
using LibraryProbe = std::function<std::optional<QString>(const QString& library)>;
struct OptionalGroups {
    bool utils = false;
    bool subModules = false;
};
OptionalGroups bindOptionalGroups(const LibraryProbe& tryLoad);

extern "C" Q_DECL_EXPORT qorvex::sdk::BaseExtension* qorvex_extension_create();
