// The AI segmentation run, the device choice and key-frame interpolation.

#include "StrataPanel/StrataPanel.h"

void StrataPanel::onGPU_changed() {}

void StrataPanel::onSparseCheckBoxChanged() {}

void StrataPanel::on_AISeg() {}

void StrataPanel::onSwitchInterpolation() {}

void StrataPanel::onRunInterpolation() {}

void StrataPanel::_update_interp_regions(const QString& /*key*/, int /*frame*/, double /*firstAscan*/,
                                         double /*lastAscan*/) {}
