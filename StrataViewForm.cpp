// Compiles the generated main-window form so that the StrataViewForm library
// carries it; consumers include "ui_StrataViewForm.h" themselves.
#include "ui_StrataViewForm.h"
