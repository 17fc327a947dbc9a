/*
 * Holds the table of lighting presets and applies one of them to a VTK renderer. The name list and
 * the lookup read the same table, so a preset added there can be both listed and applied.
 */
#include "StrataPanel/LightingPresets.h"

#include <vtkLight.h>
#include <vtkNew.h>
#include <vtkRenderer.h>

namespace strata_panel {

const std::vector<LightingPreset>& lightingPresets() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<LightingPreset> presets{
        {QStringLiteral("Headlight"), {{{0, 0, 1}, 1.0, {1.0, 1.0, 1.0}}}, {0.15, 0.15, 0.15}},
        {QStringLiteral("Three Lights"),
         {{{500, 300, 500}, 0.8, {1.0, 1.0, 1.0}},
          {{-400, 200, 300}, 0.4, {0.95, 0.95, 1.0}},
          {{0, -300, -400}, 0.5, {1.0, 1.0, 1.0}}},
         {0.15, 0.15, 0.15}},
        {QStringLiteral("Ambient"), {{{0, 0, 1}, 0.1, {1.0, 1.0, 1.0}}}, {1.0, 1.0, 1.0}},
        {QStringLiteral("Studio"),
         {{{400, 400, 500}, 0.7, {1.0, 0.95, 0.9}},
          {{-350, 100, 300}, 0.35, {0.85, 0.9, 1.0}},
          {{0, -250, -350}, 0.45, {1.0, 1.0, 1.0}},
          {{0, 500, 200}, 0.25, {1.0, 1.0, 0.95}}},
         {0.12, 0.12, 0.12}},
    };
    return presets;
}

QStringList lightingPresetNames() {
    QStringList names;
    for (const LightingPreset& p : lightingPresets()) names << p.name;
    return names;
}

bool applyLightingPreset(vtkRenderer* renderer, const QString& mode) {
    // Cleared first, or the lights of successive presets would add up.
    renderer->RemoveAllLights();
    for (const LightingPreset& preset : lightingPresets()) {
        if (preset.name != mode) continue;
        for (const PresetLight& spec : preset.lights) {
            // The renderer keeps its own reference to the light, so it outlives this handle.
            vtkNew<vtkLight> light;
            // These lights are not positional, so only the direction from here to the origin
            // counts, not the distance.
            light->SetPosition(spec.position.data());
            light->SetFocalPoint(0.0, 0.0, 0.0);
            light->SetIntensity(spec.intensity);
            light->SetColor(spec.color.data());
            renderer->AddLight(light);
        }
        renderer->SetAmbient(preset.ambient[0], preset.ambient[1], preset.ambient[2]);
        return true;
    }
    return false;
}

}  // namespace strata_panel
