#pragma once
// Files named on the host's command line become workspace variables.

#include "qorvex/core/value.h"

#include <QString>

// The variables a file holds: every variable of a MAT file under its own
// name; any other file as one variable named after the file. Throws
// qorvex::HostError when the file cannot be read.
qorvex::ValueDict workspaceVariablesOf(const QString& path);
