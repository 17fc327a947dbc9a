/*
 * Defines the logging category that loading_log.h declares for its includers.
 */
#include "loading/loading_log.h"

Q_LOGGING_CATEGORY(lcLoading, "qorvex_ext_strataview.loading")
