#pragma once
// The question asked when an OCT and an OCTA volume of different shapes meet.

#include "qorvex/core/ndarray.h"

class QWidget;

// Asks which of the two stays; true: the OCTA (the OCT goes).
bool askOctaSizeMismatch(QWidget* parent, const qorvex::ArrayPtr& oct, const qorvex::ArrayPtr& octa);
