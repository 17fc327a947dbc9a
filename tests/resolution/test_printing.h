// Lets GoogleTest print texts and scan-geometry numbers readably.
#pragma once

#include "ResolutionHelper/PyNumber.h"

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

inline void PrintTo(const PyNumber& number, std::ostream* os)
{
    *os << (number.isInt() ? "int " : "float ") << number.repr().toStdString();
}
