// Compiles the generated segmentation-panel form so that the StrataPanelForm
// library carries it; consumers include "ui_StrataPanelForm.h" themselves.
#include "ui_StrataPanelForm.h"
