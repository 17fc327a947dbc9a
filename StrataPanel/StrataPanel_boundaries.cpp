// Colour-map choices of the three colour bars: each turns its change into one
// synchronous redraw.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"

#include "qorvex/plot/color_bar.h"

void StrataPanel::onColormap_changed(qorvex::plot::ColorBar* bar) {
    if (!bar) return;
    if (bar == enfaceA_cmpbar) {
        _apply_enface_display_levels();
        if (_enface_mode == QLatin1String("layer")) {
            _surface_cmap = bar->colorMap();
            _refreshGUI(UpdateUIItems{.enfaceB_img = true});
        }
    } else if (bar == bframeA_cmpbar) {
        _refreshGUI(UpdateUIItems{.bframeA_octa = true});
    } else if (bar == bframeB_cmpbar) {
        const qorvex::plot::ColorMapPtr map = bar->colorMap();
        qCInfo(lcStrataPanel, "BFrame A: %s", qUtf8Printable(map ? map->name() : QStringLiteral("None")));
    }
}
