// Python objects to host values and back; arrays shared where the layout
// allows, copied into C order otherwise.

#include "python_test_support.h"

#include "qorvex/python/array_copy.h"
#include "qorvex/utils/fileIO.h"

#include <gtest/gtest.h>

#include <cstring>

namespace py = pybind11;
using namespace qorvex;

namespace {

// The lock lasts until the function returns, so the temporary Python object dies while the GIL is
// still held. The returned Value is compared after that, without the GIL.
Value convert(const std::string& expression) {
    python::GilLock gil;
    return python::toValue(pytest::eval(expression), QStringLiteral("result"));
}

// Hands back the text of a ConversionError, or the marker "<converted>" when nothing was thrown,
// so a conversion that wrongly succeeds shows up as a text mismatch. Other exceptions, such as a
// Python error in the expression itself, are not caught here.
QString conversionError(const std::string& expression) {
    python::GilLock gil;
    try {
        python::toValue(pytest::eval(expression), QStringLiteral("result"));
    } catch (const python::ConversionError& e) {
        return e.message();
    }
    return QStringLiteral("<converted>");
}

// The bytes of np.ascontiguousarray(expression).
QByteArray numpyBytes(const std::string& expression) {
    python::GilLock gil;
    // The dtype is first changed to native byte order: the elements of a '>u2' array would
    // otherwise come out with their two bytes swapped and could not be compared with host memory.
    const py::bytes b = pytest::eval("(lambda a: np.ascontiguousarray(a, dtype=a.dtype.newbyteorder('=')).tobytes())(" +
                                     expression + ")");
    const std::string s = b;
    // QByteArray copies the bytes, so the result outlives both the Python object and the lock.
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Reads the elements in C order through contiguousArray, so strided arrays can be compared byte by
// byte with numpyBytes. The offset counts elements, not bytes, and is therefore multiplied by the
// item size before it is added to the byte pointer.
QByteArray hostBytes(const ArrayPtr& a) {
    const auto c = python::contiguousArray(a);
    return QByteArray(reinterpret_cast<const char*>(c->buffer()->data()) + c->offset() * c->itemSize(),
                      static_cast<qsizetype>(c->size() * static_cast<std::int64_t>(c->itemSize())));
}

}  // namespace

struct PlainCase {
    const char* expression;
    Value expected;
};

class PlainValues : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainValues, BecomeHostValues) { EXPECT_EQ(convert(GetParam().expression), GetParam().expected); }

// NumPy scalars must end as plain host values: np.int16(-5) becomes a 64-bit integer and
// np.float32(1.5) a double, which compares exactly because 1.5 has an exact binary form. Lists and
// tuples both become a ValueList, and 2**63 - 1 is the largest integer that still fits.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainValues,
    ::testing::Values(
        PlainCase{"None", Value()}, PlainCase{"True", Value(true)}, PlainCase{"-3", Value(std::int64_t{-3})},
        PlainCase{"2**63 - 1", Value(std::int64_t{9223372036854775807})}, PlainCase{"2.5", Value(2.5)},
        PlainCase{"'Grüße'", Value(QStringLiteral("Grüße"))},
        PlainCase{"[1, 'a', None]", Value(ValueList{Value(1), Value("a"), Value()})},
        PlainCase{"(1, 2.0)", Value(ValueList{Value(1), Value(2.0)})},
        PlainCase{"{'b': 1, 'a': [True]}", Value(ValueDict{{"b", Value(1)}, {"a", Value(ValueList{Value(true)})}})},
        PlainCase{"np.int16(-5)", Value(std::int64_t{-5})}, PlainCase{"np.float32(1.5)", Value(1.5)},
        PlainCase{"np.bool_(True)", Value(true)}, PlainCase{"np.str_('x')", Value("x")}));

struct BadCase {
    const char* expression;
    const char* message;
};

class UnusableValues : public ::testing::TestWithParam<BadCase> {};

// The expected text is the message's beginning (a size limit depends on the machine).
TEST_P(UnusableValues, FailWithWhereAndWhy) {
    const QString message = conversionError(GetParam().expression);
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(GetParam().message))) << message.toStdString();
}

// The place in each message is built up on the way down: the dict inside 'a' gives result['a'],
// the second list item result[1]. NumPy names the type of np.array(['a']) str32 because one
// character takes 32 bits. The broadcast array takes almost no memory, yet its shape stands for
// 10^18 elements of 2 bytes, so the limit has to be judged by shape and item size.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableValues,
    ::testing::Values(
        BadCase{"{'a': {1: 2}}", "result['a']: a key of type 'int' is not text"},
        BadCase{"[1, {2, 3}]", "result[1]: a value of type 'set' cannot be used"},
        BadCase{"b'raw'", "result: a value of type 'bytes' cannot be used"},
        BadCase{"2**64", "result: the integer 18446744073709551616 is out of range"},
        BadCase{"np.uint64(2**64 - 1)", "result: the integer 18446744073709551615 is out of range"},
        BadCase{"{'c': np.zeros(3, complex)}",
                "result['c']: arrays of type complex128 are not supported (use bool, integers, float32 or float64)"},
        BadCase{"np.zeros(2, np.float16)", "result: arrays of type float16 are not supported (use bool, integers, float32 or float64)"},
        BadCase{"np.array(['a'])", "result: arrays of type str32 are not supported (use bool, integers, float32 or float64)"},
        BadCase{"np.array([None])", "result: arrays of type object are not supported (use bool, integers, float32 or float64)"},
        BadCase{"np.complex64(1)", "result: a value of type 'complex' cannot be used"},
        BadCase{"np.broadcast_to(np.uint16(0), (10**6, 10**6, 10**6))",
                "result: an array of shape (1000000, 1000000, 1000000) and type uint16 is past the size limit of "},
        BadCase{"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                "result[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]: nested more than 64 levels deep"}));

// The cap is shared state set through a static function. Both conversions run while it is 1000,
// and it is set to 0 before the expectations, so that later tests do not meet the small cap.
TEST(ArrayConversion, ArraysPastTheSizeCapAreRefused) {
    FileIO::setReadSizeCap(1000);
    // 501 elements of 2 bytes are 1002 bytes, just past the cap of 1000.
    const QString tooBig = conversionError("np.zeros(501, np.uint16)");
    // Each array alone fits. The first two add up to 800 bytes and the third brings the sum to
    // 1200, so the error is reported at result[2].
    const QString together = conversionError("[np.zeros(400, np.uint8), np.zeros(400, np.uint8), np.zeros(400, np.uint8)]");
    FileIO::setReadSizeCap(0);
    EXPECT_EQ(tooBig, QStringLiteral("result: an array of shape (501,) and type uint16 is past the size limit of 1000 bytes"));
    EXPECT_EQ(together, QStringLiteral("result[2]: the arrays together are past the size limit of 1000 bytes"));
}

TEST(ArrayConversion, CContiguousArraysShareNumpysMemory) {
    python::GilLock gil;
    // The address is recorded in Python before the conversion, as the reference for where the host
    // array must point.
    const py::dict scope = pytest::run("a = np.arange(24, dtype=np.uint16).reshape(2, 3, 4)\naddress = a.ctypes.data\n");
    const ArrayPtr host = python::fromNumpy(scope["a"], QStringLiteral("a"));
    EXPECT_TRUE(host->isContiguous());
    // Equal addresses prove that no element was copied.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host->origin<std::uint16_t>()), scope["address"].cast<std::uintptr_t>());
    EXPECT_EQ(host->shape(), (Shape{2, 3, 4}));
    // In C order the element [1, 2, 3] has the index 1 * 12 + 2 * 4 + 3 = 23, which is also its
    // value from arange.
    EXPECT_EQ(host->at<std::uint16_t>({1, 2, 3}), 23);
    // The host's array never changes, so NumPy's may not either.
    EXPECT_FALSE(scope["a"].attr("flags").attr("writeable").cast<bool>());
    // An array that is already contiguous comes back as the same pointer, without a copy.
    EXPECT_EQ(python::contiguousArray(host), host);
}

TEST(ArrayConversion, TheHostArrayKeepsNumpysMemoryAlive) {
    ArrayPtr host;
    {
        python::GilLock gil;
        // The expression's result has no Python name, so once this scope ends only the host array
        // keeps the memory alive.
        host = python::fromNumpy(pytest::eval("np.full((100, 100), 7.5)"), QStringLiteral("a"));
    }
    // Must hold before the typed reads below, which take the elements as doubles.
    ASSERT_EQ(host->dtype(), DType::Float64);
    EXPECT_EQ(host->at<double>({99, 99}), 7.5);
    host.reset();  // drops the NumPy array without the GIL
}

class StridedLayouts : public ::testing::TestWithParam<const char*> {};

// The expression is evaluated twice, once for the host array and once in numpyBytes, so the
// expressions in the table must give the same elements on every evaluation.
TEST_P(StridedLayouts, AreCopiedIntoCOrderWithTheSameElements) {
    const std::string expression = GetParam();
    ArrayPtr host;
    {
        python::GilLock gil;
        host = python::fromNumpy(pytest::eval(expression), QStringLiteral("a"));
    }
    // Runs after the lock is gone: making the C-ordered copy must not depend on the GIL.
    const auto copy = python::contiguousArray(host);
    // For an array without elements contiguity is not demanded; its shape and its empty byte
    // string are still compared.
    EXPECT_TRUE(copy->size() == 0 || copy->isContiguous());
    EXPECT_EQ(copy->shape(), host->shape());
    EXPECT_EQ(hostBytes(copy), numpyBytes(expression));
}

// Covers permuted axes, negative steps, gaps between elements, foreign byte order, an empty array
// and one without dimensions. The frombuffer case starts one byte into its buffer, so its 24
// two-byte elements are not aligned; 49 bytes less the skipped one are exactly the 48 it needs.
INSTANTIATE_TEST_SUITE_P(
    Table, StridedLayouts,
    ::testing::Values("np.arange(5*7*9, dtype=np.uint16).reshape(5, 7, 9).transpose(0, 2, 1)",
                      "np.arange(5*7*9, dtype=np.uint16).reshape(5, 7, 9).transpose(2, 1, 0)",
                      "np.asfortranarray(np.arange(70*80*3, dtype=np.float32).reshape(70, 80, 3))",
                      "np.arange(5*7*9, dtype=np.int64).reshape(5, 7, 9)[::-1, 1:6, ::2]",
                      "np.arange(130*140, dtype=np.uint8).reshape(130, 140)[:, ::-1].T",
                      "np.arange(300, dtype=np.float64)[::3]",
                      "np.arange(4*6*5, dtype=np.uint32).reshape(4, 6, 5)[::-1, 1:5, :]",
                      "np.arange(4*6*5, dtype=np.int8).reshape(4, 6, 5)[1:3][::-1]",
                      "np.arange(24, dtype='>u2').reshape(2, 3, 4)",
                      "np.frombuffer(bytes(range(1, 50)), dtype=np.uint16, offset=1, count=24).reshape(2, 3, 4)",
                      "np.zeros((4, 0, 3), np.uint16)", "np.array(3.5)", "np.ones((3, 1, 4), bool)[:, :, ::2]"));

TEST(ArrayConversion, HostArraysBecomeReadOnlyNumpyViews) {
    const auto base = NdArray::fromVector<std::int32_t>({3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // Transposing gives the rows {0, 4, 8} to {3, 7, 11}; the flip then puts the last one first,
    // so NumPy receives a view with a negative step on its first axis.
    const auto view = base->transpose({1, 0})->flip(0);
    python::GilLock gil;
    py::dict scope;
    scope["np"] = py::module_::import("numpy");
    scope["a"] = python::toNumpy(view);
    scope["address"] = py::int_(reinterpret_cast<std::uintptr_t>(base->origin<std::int32_t>()));
    EXPECT_EQ(py::eval("a.tolist()", scope).cast<std::vector<std::vector<int>>>(),
              (std::vector<std::vector<int>>{{3, 7, 11}, {2, 6, 10}, {1, 5, 9}, {0, 4, 8}}));
    EXPECT_FALSE(py::eval("a.flags.writeable", scope).cast<bool>());
    // The NumPy array looks at the host's memory: element [3, 0] is the base's first.
    EXPECT_EQ(py::eval("a[3:, 0:1].__array_interface__['data'][0]", scope).cast<std::uintptr_t>(),
              scope["address"].cast<std::uintptr_t>());
}

// The keys are deliberately not in alphabetical order, so sorting them on the way would be
// noticed. The dict mixes a nested list, None and an array, and the final conversion back must
// give an equal Value.
TEST(ValueConversion, HostValuesBecomePythonObjectsInOrder) {
    const Value v(ValueDict{{"z", Value(1)},
                            {"a", Value(ValueList{Value(2.5), Value("t"), Value(), Value(false)})},
                            {"arr", Value(NdArray::fromVector<std::uint8_t>({2}, {4, 5}))}});
    python::GilLock gil;
    py::dict scope;
    scope["v"] = python::toPython(v);
    EXPECT_EQ(py::eval("repr(list(v))", scope).cast<std::string>(), "['z', 'a', 'arr']");
    EXPECT_EQ(py::eval("repr(v['a'])", scope).cast<std::string>(), "[2.5, 't', None, False]");
    EXPECT_EQ(py::eval("repr((v['arr'].dtype.name, v['arr'].tolist()))", scope).cast<std::string>(), "('uint8', [4, 5])");
    // And back again.
    EXPECT_EQ(python::toValue(scope["v"], QStringLiteral("v")), v);
}

// No GilLock here: creating the handle, reading it back and dropping it at the end of the test all
// happen on a thread that does not hold the GIL.
TEST(ValueConversion, HandleFunctionsTakeTheGilThemselves) {
    const Value v(ValueList{Value(1), Value("x")});
    const PyHandle object = python::toPythonHandle(v);
    EXPECT_FALSE(python::gilHeld());
    EXPECT_EQ(python::toValue(object), v);
}

TEST(ValueConversion, ALeadingZeroWidthNoBreakSpaceIsKept) {
    // The doubled backslash leaves the escape to Python, so the string really starts with U+FEFF.
    // A decoder that takes this character for a byte order mark would drop it and give just "x".
    EXPECT_EQ(convert("'\\ufeffx'"), Value(QString(QChar(0xFEFF)) + QLatin1Char('x')));
}
