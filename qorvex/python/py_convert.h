#pragma once
// The conversions of convert.h on pybind11 objects, and Python exception
// texts, for host-layer code that links pybind11::embed. Call with the GIL
// held. (pybind11's types are hidden from other libraries, so the exported
// functions take plain object pointers; the inline overloads take pybind11's.)

#include "qorvex/python/convert.h"

#include <pybind11/pybind11.h>

namespace qorvex::python {

// `where` names the object in error messages ("result").
Value toValueOf(_object* object, const QString& where);
// New references.
_object* newPythonObject(const Value& value);
_object* newNumpyArray(const ArrayPtr& array);
// A NumPy array as a host array (see convert.h for when it is shared).
ArrayPtr arrayFromNumpy(_object* array, const QString& where);

// str(object) as a QString; parts that are not valid text (lone
// surrogates) come out escaped. Never throws.
QString textOf(_object* object);

// For a raised exception (type, value, traceback):
// the standard one-line description ("ValueError: bad value", the type's
// module in front unless it is a built-in), or its str() when that is empty;
QString exceptionSummaryOf(_object* type, _object* value);
// the whole traceback as Python prints it, ending with that description.
QString tracebackTextOf(_object* type, _object* value, _object* trace);

inline Value toValue(pybind11::handle object, const QString& where) { return toValueOf(object.ptr(), where); }
inline pybind11::object toPython(const Value& value) { return pybind11::reinterpret_steal<pybind11::object>(newPythonObject(value)); }
inline pybind11::object toNumpy(const ArrayPtr& array) { return pybind11::reinterpret_steal<pybind11::object>(newNumpyArray(array)); }
inline ArrayPtr fromNumpy(pybind11::handle array, const QString& where) { return arrayFromNumpy(array.ptr(), where); }
inline QString textOf(pybind11::handle object) { return textOf(object.ptr()); }
inline QString exceptionSummary(const pybind11::error_already_set& e) { return exceptionSummaryOf(e.type().ptr(), e.value().ptr()); }
inline QString tracebackText(const pybind11::error_already_set& e) {
    return tracebackTextOf(e.type().ptr(), e.value().ptr(), e.trace().ptr());
}
// The exception's type name ("SystemExit").
inline QString exceptionTypeName(const pybind11::error_already_set& e) {
    const pybind11::handle type = e.type();
    if (!type || !PyType_Check(type.ptr())) return QStringLiteral("Exception");
    return QString::fromUtf8(reinterpret_cast<PyTypeObject*>(type.ptr())->tp_name);
}

}  // namespace qorvex::python
