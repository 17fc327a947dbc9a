#pragma once
#include <QLoggingCategory>

// The loading module's logger, "qorvex_ext_strataview.loading".
Q_DECLARE_LOGGING_CATEGORY(lcLoading)
