#pragma once
// Helpers for tests of the embedded interpreter.

#include "qorvex/core/value.h"
#include "qorvex/python/py_convert.h"
#include "qorvex/python/runtime.h"

#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include <QString>

namespace pytest {

bool interpreterStartedBeforeTests();

// Evaluates a Python expression (numpy imported as np) with the GIL held.
inline pybind11::object eval(const std::string& expression) {
    pybind11::dict scope;
    scope["np"] = pybind11::module_::import("numpy");
    scope["__builtins__"] = pybind11::module_::import("builtins");
    return pybind11::eval(expression, scope);
}

// Runs statements in a fresh scope (numpy as np) and returns the scope.
inline pybind11::dict run(const std::string& statements) {
    pybind11::dict scope;
    scope["np"] = pybind11::module_::import("numpy");
    scope["__builtins__"] = pybind11::module_::import("builtins");
    pybind11::exec(statements, scope);
    return scope;
}

}  // namespace pytest

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
