// Operations whose behaviour arrives with panel hosting, view transforms,
// frame browsing, workspace exchange, saving and loading.
// Until then they leave the window unchanged.

#include "StrataView.h"

#include <QCloseEvent>
#include <QProgressDialog>


void StrataView::_on_Load_Settings() {}
