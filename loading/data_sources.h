#pragma once
// Data that reaches the window without a file reader: image bundles (their
// fields become a group load) and workspace variables (checked before any
// field of the window is touched).

#include "loading/load_jobs.h"

#include "qorvex/core/curveset.h"
#include "qorvex/core/value.h"
#include "qorvex/qvdimage/ext_results.h"

#include <QString>

#include <optional>

namespace strataview::loading {

// The OCT, OCTA and curve fields of a bundle in the OCT catalog as a group
// whose payloads are read when the load job asks for them; none when the
// bundle has none of the three fields.
std::optional<GroupData> ownBundleGroup(const qorvex::BundlePtr& bundle);

// How a field picked from a foreign bundle is loaded.
enum class ForeignFieldRoute {
    Segmentation,  // kind "curve"
    Label,         // kind "label": not shown by this extension
    Octa,          // named "octa" (any case)
    Oct,           // named "oct" (any case)
    AskType,       // anything else: the user says what it is
};
ForeignFieldRoute routeForeignField(const qorvex::BundleField& field);

// The workspace variable `name` as an installable volume (cleaned), or none
// with the reason in `why`.
ArrayPtr workspaceVolume(const qorvex::ValueDict& workspace, const QString& name, QString* why);
// The workspace variable `name` as a curve set (unwrapped from "curve"), or
// none with the reason in `why`.
qorvex::CurveSetPtr workspaceCurveSet(const qorvex::ValueDict& workspace, const QString& name, QString* why);

}  // namespace strataview::loading
