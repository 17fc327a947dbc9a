#pragma once
// Typed failures of the host layer. ValueError is what a caller may catch to
// fall back on a default (unusable data); HostError is every other failure.

#include <QString>

#include <stdexcept>
#include <string>

namespace qorvex {

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& what) : std::runtime_error(what) {}
    explicit HostError(const QString& what) : std::runtime_error(what.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

class ValueError : public HostError {
public:
    using HostError::HostError;
};

}  // namespace qorvex
