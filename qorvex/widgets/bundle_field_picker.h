#pragma once
// The bundle field picker: a modal choice of one field of an image bundle,
// each offered as its name, content kind and shape. Asked through the
// prompter, so tests script the answer.

#include "qorvex/qvdimage/ext_results.h"

#include <QString>

class QWidget;

namespace qorvex {

struct BundleFieldChoice {
    const BundleField* field = nullptr;  // none when the user chose nothing
    QString selection;                   // the chosen entry's text ("" when none)
};

// The text of the entry offered for `field`: "oct (data, (5, 64, 48) uint16)".
QString bundleFieldLabel(const BundleField& field);

BundleFieldChoice select_bundle_field(QWidget* parent, const BundlePtr& bundle, const QString& filename, const QString& title);

}  // namespace qorvex
