// Boundary edits made in B-frame B, written back into the active curve set.

#include "StrataPanel/StrataPanel.h"

void StrataPanel::_on_SegData_Edited(int /*idx*/, QVector<double> /*curve*/) {}

void StrataPanel::_on_CurveEdit_range_changed(int /*idx*/, QPair<double, double> /*bounds*/) {}

void StrataPanel::_on_CurveEditorType_Changed(const QString& /*editorType*/) {}
