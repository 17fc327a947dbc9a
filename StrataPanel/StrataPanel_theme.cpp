// Following the host theme: the colour-map menus, the dock area and the
// palette of the window that hosts the panel change on every "theme_changed"
// event; nothing is redrawn.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"

#include "qorvex/core/errors.h"
#include "qorvex/plot/color_bar.h"
#include "utils/theme/window_theme.h"

void StrataPanel::_on_theme_changed(const qorvex::ValueDict& event_data) {
    const qorvex::Value* id = event_data.find(QStringLiteral("theme_id"));
    if (id && !id->isText()) throw qorvex::ValueError(std::string("event_data: \"theme_id\" must be a text"));
    theme = id ? id->asText() : QStringLiteral("dark");
    const QString menuStyle = colorMapMenuStyleSheet(theme == QLatin1String("dark"));
    for (qorvex::plot::ColorBar* bar : {bframeA_cmpbar.data(), bframeB_cmpbar.data(), enfaceA_cmpbar.data()})
        if (bar) bar->colorMapMenu()->setStyleSheet(menuStyle);
    _apply_view_dock_style();
    strataview::applyWindowTheme(window(), theme);
}
