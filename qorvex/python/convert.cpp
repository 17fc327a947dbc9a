/*
 * Converts values between Python and the host in both directions and turns Python exceptions into
 * text. toValue and toPythonHandle take the GIL themselves and rethrow Python errors as
 * ConversionError; the functions that work on a bare PyObject take no lock, so their caller must
 * hold it. Incoming containers are walked recursively under limits on depth, item count and array
 * bytes. Arrays share memory across the border where the layout allows, which is why the NumPy
 * side is made read-only.
 */
#include "qorvex/python/py_convert.h"

#include "qorvex/utils/fileIO.h"

#include <pybind11/numpy.h>

#include <QStringDecoder>

#include <limits>
#include <optional>

namespace py = pybind11;

namespace qorvex::python {

namespace {

// UTF-8 from Python as a QString, a leading U+FEFF kept (QString::fromUtf8
// would drop it as a byte-order mark).
QString fromPythonUtf8(const char* data, qsizetype size) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(data, size));
}

}  // namespace

QString textOf(PyObject* object) {
    PyObject* str = PyObject_Str(object);
    PyObject* bytes = str ? PyUnicode_AsEncodedString(str, "utf-8", "backslashreplace") : nullptr;
    Py_XDECREF(str);
    if (!bytes) {
        // Either str() or the encoding failed and left its Python exception set; still pending, it
        // would surface in some later, unrelated call.
        PyErr_Clear();
        return QStringLiteral("<text that cannot be shown>");
    }
    QString out = fromPythonUtf8(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
    Py_DECREF(bytes);
    return out;
}

namespace {

QString typeName(py::handle object) { return QString::fromUtf8(Py_TYPE(object.ptr())->tp_name); }

// Goes by kind and item size, not by type name, so differently named 8-byte signed integers both
// become Int64. Anything else, such as float16 or complex, gives nullopt and the caller reports
// it.
std::optional<DType> hostType(char kind, py::ssize_t itemSize) {
    switch (kind) {
    case 'b': return itemSize == 1 ? std::optional(DType::Bool) : std::nullopt;
    case 'i':
        switch (itemSize) {
        case 1: return DType::Int8;
        case 2: return DType::Int16;
        case 4: return DType::Int32;
        case 8: return DType::Int64;
        }
        return std::nullopt;
    case 'u':
        switch (itemSize) {
        case 1: return DType::UInt8;
        case 2: return DType::UInt16;
        case 4: return DType::UInt32;
        case 8: return DType::UInt64;
        }
        return std::nullopt;
    case 'f':
        if (itemSize == 4) return DType::Float32;
        if (itemSize == 8) return DType::Float64;
        return std::nullopt;
    }
    return std::nullopt;
}

// One instance serves one top-level value, because its counters run on through the whole
// recursion. On the way down `where` grows into a path, so a bad third item under key a is
// reported as value['a'][2].
class Converter {
public:
    Value convert(py::handle object, const QString& where, int depth) {
        // This also ends the walk of a list that contains itself, before the stack runs out.
        if (depth > kMaxValueDepth)
            throw ConversionError(QStringLiteral("%1: nested more than %2 levels deep").arg(where).arg(kMaxValueDepth));
        if (++m_nodes > kMaxValueNodes)
            throw ConversionError(QStringLiteral("%1: the value holds more than %2 items").arg(where).arg(kMaxValueNodes));
        PyObject* o = object.ptr();
        if (o == Py_None) return Value();
        // Must come before the integer test: Python's bool is a subclass of int, and True would
        // otherwise arrive as 1.
        if (PyBool_Check(o)) return Value(o == Py_True);
        if (PyLong_Check(o)) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
            if (overflow != 0)
                throw ConversionError(QStringLiteral("%1: the integer %2 is out of range").arg(where, textOf(py::str(object))));
            // -1 is both a valid integer and the error return, so only a pending exception tells
            // them apart.
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            return Value(static_cast<std::int64_t>(v));
        }
        if (PyFloat_Check(o)) return Value(PyFloat_AS_DOUBLE(o));
        if (PyUnicode_Check(o)) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
            // Lone surrogates end up here. A text value is refused for them, while a dict key goes
            // through textOf and gets them escaped.
            if (!utf8) {
                PyErr_Clear();
                throw ConversionError(QStringLiteral("%1: the text cannot be encoded as UTF-8").arg(where));
            }
            return Value(fromPythonUtf8(utf8, size));
        }
        if (py::isinstance<py::array>(object)) {
            ArrayPtr array = fromNumpy(object, where);
            // Summed over the whole value: two arrays that each fit the cap are still refused when
            // together they exceed it.
            m_arrayBytes += array->size() * static_cast<std::int64_t>(array->itemSize());
            if (m_arrayBytes > FileIO::readSizeCap())
                throw ConversionError(QStringLiteral("%1: the arrays together are past the size limit of %2 bytes")
                                          .arg(where)
                                          .arg(FileIO::readSizeCap()));
            return Value(std::move(array));
        }
        if (PyDict_Check(o)) {
            ValueDict dict;
            for (auto item : py::reinterpret_borrow<py::dict>(object)) {
                if (!PyUnicode_Check(item.first.ptr()))
                    throw ConversionError(QStringLiteral("%1: a key of type '%2' is not text").arg(where, typeName(item.first)));
                const QString key = textOf(item.first);
                dict.insert(key, convert(item.second, QStringLiteral("%1['%2']").arg(where, key), depth + 1));
            }
            return Value(std::move(dict));
        }
        // Tuples become lists as well, so a tuple sent to the host and back returns as a list.
        if (PyList_Check(o) || PyTuple_Check(o)) {
            ValueList list;
            const auto seq = py::reinterpret_borrow<py::sequence>(object);
            const auto n = seq.size();
            list.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                list.push_back(convert(seq[i], QStringLiteral("%1[%2]").arg(where).arg(i), depth + 1));
            return Value(std::move(list));
        }
        // Reached by scalars such as np.int32; np.float64 derives from Python's float and was
        // already taken above.
        if (py::isinstance(object, py::module_::import("numpy").attr("generic"))) {
            // A NumPy scalar: its Python counterpart, when it has one we take.
            py::object plain = object.attr("item")();
            // item() on a long double returns a NumPy scalar again. Without this test the call
            // would repeat at the same depth until the item limit; with it, the value falls
            // through to the type error below.
            if (!py::isinstance(plain, py::module_::import("numpy").attr("generic")))
                return convert(plain, where, depth);
        }
        throw ConversionError(QStringLiteral("%1: a value of type '%2' cannot be used").arg(where, typeName(object)));
    }

private:
    std::int64_t m_nodes = 0;
    std::int64_t m_arrayBytes = 0;
};

}  // namespace

// Checks type and size first, then describes NumPy's own memory as a strided host array, copying
// beforehand only when the layout cannot be expressed that way. The borrow does not check the
// type, so `object` must already be a NumPy array.
ArrayPtr arrayFromNumpy(PyObject* object, const QString& where) {
    auto a = py::reinterpret_borrow<py::array>(object);
    const py::dtype dt = a.dtype();
    const auto dtype = hostType(dt.kind(), dt.itemsize());
    if (!dtype)
        throw ConversionError(QStringLiteral("%1: arrays of type %2 are not supported (use bool, integers, float32 or float64)")
                                  .arg(where, textOf(py::str(dt.attr("name")))));
    const auto ndim = static_cast<std::size_t>(a.ndim());
    const auto itemSize = static_cast<std::int64_t>(dtypeSize(*dtype));
    Shape shape(ndim);
    for (std::size_t k = 0; k < ndim; ++k) shape[k] = static_cast<std::int64_t>(a.shape(static_cast<py::ssize_t>(k)));
    std::int64_t n = 0;
    try {
        n = shapeSize(shape);
    } catch (const ValueError&) {
        throw ConversionError(QStringLiteral("%1: an array of shape %2 is too big").arg(where, shapeText(shape)));
    }
    const auto cap = FileIO::readSizeCap();
    // Dividing the cap avoids the overflow that n * itemSize could run into.
    if (n > cap / itemSize)
        throw ConversionError(QStringLiteral("%1: an array of shape %2 and type %3 is past the size limit of %4 bytes")
                                  .arg(where, shapeText(shape), QString::fromLatin1(dtypeName(*dtype)))
                                  .arg(cap));
    // The span computed below assumes there are elements: shape (0, 5) would still claim memory
    // for five of them.
    if (n == 0) return NdArray::zeros(*dtype, shape);

    // Host strides count whole elements. A float32 field in 6-byte records has stride 6, and 6 % 4
    // = 2, so it must be copied. An axis of extent 1 is not stepped along, so its stride does not
    // matter.
    bool stridesFit = true;
    for (std::size_t k = 0; k < ndim; ++k)
        if (shape[k] > 1 && a.strides(static_cast<py::ssize_t>(k)) % itemSize != 0) stridesFit = false;
    const bool shareable = stridesFit && dt.attr("isnative").cast<bool>() && a.attr("flags").attr("aligned").cast<bool>();
    if (!shareable) {
        // Foreign byte order or unaligned data: NumPy makes a plain copy.
        a = py::module_::import("numpy").attr("array")(a, py::arg("dtype") = dt.attr("newbyteorder")("="),
                                                         py::arg("order") = "C", py::arg("copy") = true);
    } else {
        // The host's array is immutable: so must NumPy's be from now on.
        a.attr("setflags")(py::arg("write") = false);
    }

    // lo and hi become the byte distances from the first element to the lowest and highest ones.
    // For five float64 values viewed in reverse the stride is -8 and the reach -32, so lo = -32
    // and hi = 0: the buffer starts 32 bytes before a.data(), spans 0 + 32 + 8 = 40 bytes, and the
    // element offset is 4.
    std::vector<std::int64_t> strides(ndim, 0);
    std::int64_t lo = 0, hi = 0;
    for (std::size_t k = 0; k < ndim; ++k) {
        if (shape[k] <= 1) continue;
        const std::int64_t strideBytes = a.strides(static_cast<py::ssize_t>(k));
        strides[k] = strideBytes / itemSize;
        const std::int64_t reach = (shape[k] - 1) * strideBytes;
        (reach < 0 ? lo : hi) += reach;
    }
    const auto* data = static_cast<const std::byte*>(a.data());
    // The buffer points into NumPy's memory, so it carries a reference to the array (or to the
    // copy made above) as its owner.
    auto buffer = std::make_shared<const Buffer>(data + lo, static_cast<std::size_t>(hi - lo + itemSize),
                                                 std::shared_ptr<const void>(share(a.ptr())));
    return NdArray::fromBuffer(*dtype, std::move(shape), std::move(strides), -lo / itemSize, std::move(buffer));
}

// Wraps the host's memory without copying and returns a new reference; a null array becomes None.
PyObject* newNumpyArray(const ArrayPtr& array) {
    if (!array) return py::none().release().ptr();
    const auto itemSize = static_cast<py::ssize_t>(array->itemSize());
    std::vector<py::ssize_t> shape, strides;
    for (int k = 0; k < array->ndim(); ++k) {
        shape.push_back(static_cast<py::ssize_t>(array->dim(k)));
        strides.push_back(static_cast<py::ssize_t>(array->strides()[static_cast<std::size_t>(k)]) * itemSize);
    }
    const void* data = array->buffer()->data() + array->offset() * itemSize;
    // The capsule holds its own ArrayPtr on the heap. NumPy keeps the capsule as the array's base,
    // so the memory lives until the last view of it is gone.
    py::capsule owner(new ArrayPtr(array), [](void* p) { delete static_cast<ArrayPtr*>(p); });
    py::array out(py::dtype(dtypeName(array->dtype())), shape, strides, data, owner);
    // pybind11 creates an array over a capsule as writable, but host arrays are immutable and may
    // be shared.
    out.attr("setflags")(py::arg("write") = false);
    return out.release().ptr();
}

// A fresh Converter for each call starts the item and byte counts at zero.
Value toValueOf(PyObject* object, const QString& where) { return Converter().convert(object, where, 0); }

namespace {

// Builds containers depth first; the py:: wrappers release what was already built if a later item
// throws.
py::object pythonObject(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null: return py::none();
    case Value::Kind::Bool: return py::bool_(value.asBool());
    case Value::Kind::Int: return py::int_(value.asInt());
    case Value::Kind::Double: return py::float_(value.asDouble());
    case Value::Kind::Text: return py::str(value.asText().toStdString());
    case Value::Kind::Array: return toNumpy(value.asArray());
    case Value::Kind::List: {
        py::list out;
        for (const auto& item : value.asList()) out.append(pythonObject(item));
        return out;
    }
    case Value::Kind::Dict: {
        py::dict out;
        const auto& d = value.asDict();
        for (int i = 0; i < d.size(); ++i) out[py::str(d.keyAt(i).toStdString())] = pythonObject(d.valueAt(i));
        return out;
    }
    }
    return py::none();
}

}  // namespace

// release() gives up the wrapper's reference, so the caller owns the result and must drop it or
// adopt it.
PyObject* newPythonObject(const Value& value) { return pythonObject(value).release().ptr(); }

Value toValue(const PyHandle& object) {
    // Declared outside the try block so that the lock is still held in the handler, where the
    // Python exception is read and destroyed.
    GilLock gil;
    try {
        return toValue(py::handle(object.get()), QStringLiteral("value"));
    } catch (py::error_already_set& e) {
        throw ConversionError(exceptionSummary(e));
    }
}

PyHandle toPythonHandle(const Value& value) {
    GilLock gil;
    try {
        // adopt takes over the new reference, so no extra count is left behind.
        return adopt(newPythonObject(value));
    } catch (py::error_already_set& e) {
        throw ConversionError(exceptionSummary(e));
    }
}

// ---- exception texts ---------------------------------------------------------

QString exceptionSummaryOf(PyObject* type, PyObject* value) {
    // Falls back in steps: the traceback module's text, then str() of the value when that is
    // empty, then the bare type name when Python raises again.
    try {
        // Returns a list of lines, several for a SyntaxError, hence the join.
        const py::object lines = py::module_::import("traceback").attr("format_exception_only")(py::handle(type), py::handle(value));
        const QString summary = textOf(py::str("").attr("join")(lines).attr("strip")());
        return summary.isEmpty() ? textOf(value) : summary;
    } catch (py::error_already_set&) {
        return type && PyType_Check(type) ? QString::fromUtf8(reinterpret_cast<PyTypeObject*>(type)->tp_name)
                                          : QStringLiteral("Exception");
    }
}

QString tracebackTextOf(PyObject* type, PyObject* value, PyObject* trace) {
    try {
        // An exception that was not raised through any frame has no traceback; format_exception
        // expects None for that, not a null handle.
        const py::object lines = py::module_::import("traceback").attr("format_exception")(
            py::handle(type), py::handle(value), py::handle(trace ? trace : Py_None));
        return textOf(py::str("").attr("join")(lines)).trimmed();
    } catch (py::error_already_set&) {
        // Without a formatted traceback the summary still names the error.
        return exceptionSummaryOf(type, value);
    }
}

}  // namespace qorvex::python
