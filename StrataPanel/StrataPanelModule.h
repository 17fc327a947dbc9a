#pragma once
// Process-wide set-up of the segmentation panel library and its en-face
// tables. ensurePanelModuleLoaded() runs once, before the first panel: it
// decides whether the 3-D view can be used (logging two warnings when it
// cannot), sets the plot views' default background and builds the tables.

#include "qorvex/plot/colormap.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcStrataPanel)

namespace strata_panel {

void ensurePanelModuleLoaded();

// True when this build has the 3-D view and a usable OpenGL context could be
// made (and STRATAVIEW_DISABLE_VTK is not set). Fixed once decided.
bool vtkAvailable();

// Why the 3-D view is off; empty when it is on. Pure, for the probe's inputs.
QString vtkUnavailableReason(bool builtWithVtk, bool disabledByEnvironment, const QString& glFailure);

// ---- en-face tables
struct SlabTerm {
    QString key;
    double weight;
};
struct SlabPreset {
    QString name;
    std::vector<SlabTerm> top;
    std::vector<SlabTerm> bottom;
};

// "layer", "oct", "octa": the order the en-face mode button steps through.
const QStringList& ENFACE_MODE_CYCLE();
// The mode after `mode` in the cycle (after the last, the first).
QString nextEnfaceMode(const QString& mode);
// Mode -> button text: "Layer", "OCT", "OCTA".
QString ENFACE_MODE_LABELS(const QString& mode);
// The slab presets of the "oct" and "octa" modes, in display order.
const std::vector<SlabPreset>& ENFACE_SLAB_PRESETS();
QStringList enfaceSlabPresetNames();
const SlabPreset* findSlabPreset(const QString& name);  // null when not a preset
// Mode -> projection kind: "oct" "Mean", "octa" "Maximum", none for "layer".
std::optional<QString> ENFACE_PROJ_TYPES(const QString& mode);
// The black-to-white ramp of the "oct" mode (one object for the process).
qorvex::plot::ColorMapPtr _ENFACE_GRAYSCALE_CMAP();
// Mode -> colour map of the en-face colour bar: "layer" a new "turbo" map,
// "oct" the grey ramp, "octa" the one shared angiography map.
qorvex::plot::ColorMapPtr ENFACE_MODE_CMAPS(const QString& mode);

}  // namespace strata_panel
