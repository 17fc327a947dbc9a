#pragma once
// Reading and rounding of the numbers typed into the resolution dialog.

#include <QString>

#include <optional>

namespace pixelscale {

// Reads a decimal number: optional sign, digits with "." as the decimal point
// (digits may stand on one side of it only, as in "1." or ".5"), an optional
// exponent, blanks around it. Anything else ("", "-", ".", "1e", "1,5", "nan",
// "inf", "1_0") and numbers too large for a double give no value.
std::optional<double> parseDecimal(const QString& text);

// Python's round(x, 4): the multiple of 0.0001 nearest to the exact binary
// value of x, an exact tie going to the even last digit (1.03125 -> 1.0312).
double roundTo4Decimals(double x);

}  // namespace pixelscale
