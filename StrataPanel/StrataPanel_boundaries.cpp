// Boundary visibility, line style, colour-map choices and the curve corrector.

#include "StrataPanel/StrataPanel.h"

void StrataPanel::on_changedAllLayerVisibility(int /*state*/) {}

void StrataPanel::on_changedLayerVisibility(int /*state*/) {}

void StrataPanel::on_changedLayerBoundryStyle() {}

void StrataPanel::onCorrector_changed(const QString& /*text*/) {}

void StrataPanel::onColormap_changed(qorvex::plot::ColorBar* /*bar*/) {}
