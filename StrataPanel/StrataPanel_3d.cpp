// Operations of the 3-D surface view: camera reset, surface modes, lighting
// presets and click picking. Without a 3-D view each returns at once.

#include "StrataPanel/StrataPanel.h"

void StrataPanel::onResetCamera() { _apply_default_3d_camera(); }

void StrataPanel::_on_all_curves_3d_changed(int /*state*/) {}

void StrataPanel::_on_3d_mode_changed(const QString& /*mode*/) {}

void StrataPanel::_on_3d_view_clicked(int /*display_x*/, int /*display_y*/) {}

void StrataPanel::_apply_3d_pick_to_frames(double /*world_x*/, double /*world_y*/) {}
