#pragma once
// A scan-geometry number that keeps the kind Python would give it: an integer
// stays an integer ("1"), a floating-point number stays one ("1.0"). The kind
// decides how the number is shown, so it travels with the value.

#include <QString>

#include <cstdint>
#include <variant>

class PyNumber {
public:
    PyNumber() : m_value(std::int64_t{0}) {}
    PyNumber(int value) : m_value(std::int64_t{value}) {}
    PyNumber(std::int64_t value) : m_value(value) {}
    PyNumber(double value) : m_value(value) {}

    bool isInt() const { return std::holds_alternative<std::int64_t>(m_value); }
    bool isFloat() const { return std::holds_alternative<double>(m_value); }
    double toDouble() const;

    // Python's repr: "1" for an integer, "1.0", "0.0117", "1e-05", "1e+16" for a float.
    QString repr() const;

    // Same kind and same value: 1 and 1.0 differ here, unlike in Python.
    bool operator==(const PyNumber& other) const = default;

private:
    std::variant<std::int64_t, double> m_value;
};
