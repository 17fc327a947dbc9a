/*
 * Reads the stored variant as a double or as text, testing for the integer first; otherwise the
 * double alternative is the one held.
 */
#include "ResolutionHelper/PyNumber.h"

#include "qorvex/core/pytext.h"

double PyNumber::toDouble() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_value))
        return static_cast<double>(*i);
    return std::get<double>(m_value);
}

QString PyNumber::repr() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_value))
        return QString::number(*i);
    return qorvex::pyFloatStr(std::get<double>(m_value));
}
