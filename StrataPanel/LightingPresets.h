#pragma once
// The lighting presets of the 3-D view (only in builds with VTK): "Headlight",
// "Three Lights", "Ambient" and "Studio", in the order the mode box lists
// them. Every light is a scene light aimed at the origin.

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class vtkRenderer;

namespace strata_panel {

struct PresetLight {
    std::array<double, 3> position;
    double intensity;
    std::array<double, 3> color;
};

struct LightingPreset {
    QString name;
    std::vector<PresetLight> lights;
    std::array<double, 3> ambient;  // the renderer's ambient colour
};

const std::vector<LightingPreset>& lightingPresets();
QStringList lightingPresetNames();

// Removes every light of `renderer`, then adds the lights of the preset named
// `mode` and sets its ambient colour. Another name adds no light and leaves
// the ambient colour; returns whether the name was a preset.
bool applyLightingPreset(vtkRenderer* renderer, const QString& mode);

}  // namespace strata_panel
