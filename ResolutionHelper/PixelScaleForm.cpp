// Compiles the generated resolution-dialog form so that the PixelScaleForm
// library carries it; consumers include "ui_PixelScaleForm.h" themselves.
#include "ui_PixelScaleForm.h"
