#pragma once
#include <QLoggingCategory>

// The main-window module's logger, "qorvex_ext_strataview.StrataView".
Q_DECLARE_LOGGING_CATEGORY(lcStrataView)
