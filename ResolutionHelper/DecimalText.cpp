#include "ResolutionHelper/DecimalText.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <locale.h>
#include <stdlib.h>

namespace pixelscale {

namespace {

// strtod in the "C" locale, whatever locale the application runs in.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

}  // namespace

std::optional<double> parseDecimal(const QString& text)
{
    static const QRegularExpression grammar(QStringLiteral(R"(\A[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\z)"));
    const QString trimmed = text.trimmed();
    if (!grammar.match(trimmed).hasMatch())
        return std::nullopt;
    const QByteArray ascii = trimmed.toLatin1();
    // Underflow gives the nearest subnormal or zero, as Python's float() does.
    const double value = strtod_l(ascii.constData(), nullptr, cLocale());
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

double roundTo4Decimals(double x)
{
    if (!std::isfinite(x))
        return x;
    // The fixed text with 4 decimals is rounded from the exact value (ties to even);
    // reading it back gives the nearest double to that decimal.
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 4);
    double rounded = 0.0;
    std::from_chars(buffer, written.ptr, rounded);
    return rounded;
}

}  // namespace pixelscale
