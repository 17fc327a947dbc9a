// Calling loader functions: results, failures, progress, worker threads,
// and the sample loader on phantom files.

#include "loader_folder_fixture.h"

#include "phantom.h"
#include "qorvex/utils/fileIO.h"
#include "utils/script_catalog_call.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace script_catalog;
using qorvex::Value;

namespace {

// The message of the LoaderCallError `call` throws.
QString failure(const std::function<void()>& call) {
    // Only a LoaderCallError is turned into text; an exception of another type passes through and
    // fails the test on its own. A call that returns normally gives "<no error>", which matches
    // none of the expected messages, so a missing failure shows up in the comparison.
    try {
        call();
    } catch (const LoaderCallError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Builds on the temporary home of LoaderFolderTest, so the scripts a test writes are real files
// that go through the same import and lookup as a user's scripts.
class LoaderCall : public LoaderFolderTest {
protected:
    // Writes the code as <script>.py, imports it and picks one function out of the result. The
    // default name is why the expected messages read 'loader.load_oct'. A second call with the
    // same script name overwrites the first file, so a test that needs two scripts side by side
    // passes different names.
    LoaderFunction load(const QByteArray& code, const QString& function, const QString& script = QStringLiteral("loader")) {
        const auto result = load_loader_functions_from_path(writeScript(script + QStringLiteral(".py"), code));
        // ADD_FAILURE and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. The test is marked as failed and carries on.
        if (result.message) ADD_FAILURE() << result.message->toStdString();
        const auto fn = find_loader_function(result.functions, script, function);
        if (!fn) ADD_FAILURE() << "no function " << function.toStdString();
        // When the lookup failed, the caller still gets a LoaderFunction with the right names but
        // an empty third member, so the optional is not read while empty.
        return fn.value_or(LoaderFunction{script, function, {}});
    }
};

}  // namespace

// None has to be accepted by all three entry points: the general call gives a null Value, the
// volume and curve calls give a null pointer, and none of them throws.
TEST_F(LoaderCall, TheTemplatesLoadersReturnNothing) {
    const auto result = load_loader_functions_from_path(writeScript("t.py", QByteArray(script_home::DEFAULT_LOADER_TEMPLATE)));
    // The script is registered under its file name without the suffix, here "t". at() throws if
    // the import yielded nothing, so an empty result cannot pass by looping zero times.
    for (const auto& [name, fn] : result.functions.at("t")) {
        EXPECT_TRUE(call_loader_function({"t", name, fn}, "/any/file").isNull());
        EXPECT_EQ(call_volume_loader({"t", name, fn}, "/any/file"), nullptr);
        EXPECT_EQ(call_curve_loader({"t", name, fn}, "/any/file"), nullptr);
    }
}

TEST_F(LoaderCall, ResultsBecomeHostValues) {
    const auto fn = load("import numpy as np\n"
                         "def load(path):\n"
                         "    return {'path': path, 'list': [1, 2.5], 'a': np.arange(6, dtype=np.int16).reshape(2, 3)}\n",
                         "load");
    const Value v = call_loader_function(fn, QStringLiteral("/data/x.img"));
    ASSERT_TRUE(v.isDict());
    // The keys are compared as an ordered list, so the Python dictionary's insertion order has to
    // survive the conversion.
    EXPECT_EQ(v.asDict().keys(), (QStringList{"path", "list", "a"}));
    EXPECT_EQ(v.asDict().at("path"), Value("/data/x.img"));
    EXPECT_EQ(v.asDict().at("list"), Value(qorvex::ValueList{Value(1), Value(2.5)}));
    // arange(6) reshaped to (2, 3) holds 1 * 3 + 2 = 5 at index {1, 2}.
    EXPECT_EQ(v.asDict().at("a").asArray()->at<std::int16_t>({1, 2}), 5);
}

TEST_F(LoaderCall, AVolumeIsTheLoadersCopyNotTheMemoryItMapped) {
    // The loader maps a file; cutting and rewriting that file after the call
    // changes nothing in the window's volume, and reading it does not crash.
    const QString raw = home() + QStringLiteral("/volume.raw");
    {
        // The inner scope closes the file, and so flushes it, before the loader maps it.
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 4 * 64 * 256 is 65536 elements, so the values 0 to 65535 each occur once and the cast to
        // 16 bits loses nothing.
        std::vector<std::uint16_t> values(4 * 64 * 256);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i);
        file.write(reinterpret_cast<const char*>(values.data()), static_cast<qint64>(values.size() * 2));
    }
    const auto fn = load("import numpy as np\n"
                         "def load_oct(path):\n"
                         "    return np.memmap(path, dtype=np.uint16, mode='r', shape=(4, 64, 256))\n",
                         "load_oct");
    const auto volume = call_volume_loader(fn, raw);
    ASSERT_TRUE(volume);
    // The summing loop below walks the elements linearly from origin(), which is only right for a
    // contiguous array.
    EXPECT_TRUE(volume->isContiguous());
    // Reading a mapped page that lies past the end of its file raises SIGBUS, so if the volume
    // still pointed into the mapping, this cut would crash the test on the first read.
    QFile(raw).resize(0);
    {
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Same length as before but with all bits set: memory still shared with the file would now
        // read 65535 everywhere, and the sum below would come out at twice the expected value.
        file.write(QByteArray(4 * 64 * 256 * 2, '\xff'));
    }
    // Leaves ten bytes, so at the time of the reads most of the former mapping is past the end of
    // the file again.
    QFile(raw).resize(10);
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < volume->size(); ++i) sum += volume->origin<std::uint16_t>()[i];
    // The sum of 0 to 65535 is 65535 * 65536 / 2, which holds only if the elements are the ones
    // first written.
    EXPECT_EQ(sum, std::int64_t{65535} * 65536 / 2);
    // The last element is at ((3 * 64) + 63) * 256 + 255 = 65535, the same as its value, so this
    // also checks the order of the axes.
    EXPECT_EQ(volume->at<std::uint16_t>({3, 63, 255}), 65535);
}

TEST_F(LoaderCall, ArraysOfEveryLayoutArriveInCOrderWithTheirValues) {
    // Each array comes with its elements as a list in C order; the window's
    // array holds the same values whatever layout or byte order the loader's
    // array had.
    const char* layouts[] = {
        "v",
        "v.transpose(0, 2, 1)",
        "v.transpose(2, 1, 0)",
        "v[::-1]",
        "v[:, 1:3, ::2]",
        "v.astype('>u2')",
        "v.astype('>f8').transpose(1, 0, 2)",
        "(v % 3 == 0).transpose(2, 0, 1)",
        "np.asfortranarray(v.astype(np.float32) / 7)",
        "np.int64(5) + v[0, 0, :0:-1]",
        "np.array(2.5)",
    };
    // One script is written and imported per layout, under the same file name. The trace adds the
    // layout expression to a failure, since the assertions themselves look alike for all of them.
    for (const char* layout : layouts) {
        SCOPED_TRACE(layout);
        // The script returns the array next to two descriptions of it made by numpy: ravel()
        // flattens in C order whatever the memory layout, and the shape comes as a plain list. The
        // expectation thus comes from Python and not from a second copy of the layout logic here.
        const auto fn = load(QStringLiteral("import numpy as np\n"
                                            "def load(path):\n"
                                            "    v = np.arange(5 * 6 * 7, dtype=np.uint16).reshape(5, 6, 7)\n"
                                            "    a = %1\n"
                                            "    return [a, a.ravel().tolist(), list(a.shape)]\n")
                                 .arg(QLatin1String(layout))
                                 .toUtf8(),
                             "load");
        const Value v = call_loader_function(fn, QStringLiteral("/x.img"));
        ASSERT_TRUE(v.isList());
        const auto& parts = v.asList();
        ASSERT_TRUE(parts.at(0).isArray());
        const qorvex::ArrayPtr array = parts.at(0).asArray();
        qorvex::Shape shape;
        // For np.array(2.5) the shape list is empty, so this loop adds nothing and the array is
        // expected to have no dimensions but one element.
        for (const Value& n : parts.at(2).asList()) shape.push_back(static_cast<std::int64_t>(n.toDouble()));
        EXPECT_EQ(array->shape(), shape);
        std::vector<double> expected;
        for (const Value& x : parts.at(1).asList()) expected.push_back(x.toDouble());
        // Exact comparison is fine: the integers are small, and a float32 converts to double
        // without rounding, both in tolist() and in toVector.
        EXPECT_EQ(array->toVector<double>(), expected);
    }
}

TEST_F(LoaderCall, LargeArraysArriveWhole) {
    // Large enough to be read in several parts and pieces, the loader giving
    // back each piece of "moved" (its own C-ordered copy of a transposed
    // view) as the window takes it. The arrays of "shared" share their
    // memory, so none of it may go before both are read.
    constexpr std::int64_t frames = 4, rows = 2048, ascans = 2048;
    // Each base array takes 4 * 2048 * 2048 * 4 bytes, which is 64 MiB. In "shared", w[1:] starts
    // 16 MiB into the memory of w.
    const auto fn = load("import numpy as np\n"
                         "def load(path):\n"
                         "    v = np.arange(4 * 2048 * 2048, dtype=np.uint32).reshape(4, 2048, 2048)\n"
                         "    w = np.arange(4 * 2048 * 2048, dtype=np.uint32).reshape(4, 2048, 2048)\n"
                         "    return {'moved': v.transpose(0, 2, 1), 'shared': [w, w[1:]]}\n",
                         "load");
    const Value v = call_loader_function(fn, "f");
    ASSERT_TRUE(v.isDict());
    // Counts the elements of `array` that are not `expected(frame, row, ascan)`.
    const auto wrong = [&](const qorvex::ArrayPtr& array, std::int64_t firstFrame, auto expected) {
        EXPECT_EQ(array->shape(), (qorvex::Shape{frames - firstFrame, rows, ascans}));
        const std::uint32_t* values = array->origin<std::uint32_t>();
        std::int64_t count = 0;
        for (std::int64_t f = firstFrame; f < frames; ++f)
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t a = 0; a < ascans; ++a) count += *values++ != expected(f, r, a);
        return count;
    };
    // Element (f, r, a) of the result is v[f, a, r], hence a and r trade places: (0, 0, 1) holds
    // 2048, where the plain order holds 1. Rows and A-scans are equally many, so the shape would
    // not reveal a forgotten transpose; only the values do.
    const auto transposed = [](std::int64_t f, std::int64_t r, std::int64_t a) {
        return static_cast<std::uint32_t>((f * ascans + a) * rows + r);
    };
    const auto plain = [](std::int64_t f, std::int64_t r, std::int64_t a) {
        return static_cast<std::uint32_t>((f * rows + r) * ascans + a);
    };
    EXPECT_EQ(wrong(v.asDict().at("moved").asArray(), 0, transposed), 0);
    const auto& shared = v.asDict().at("shared").asList();
    EXPECT_EQ(wrong(shared.at(0).asArray(), 0, plain), 0);
    // Starts at frame 1, so the first value expected is (1 * 2048 + 0) * 2048 + 0 = 4194304.
    EXPECT_EQ(wrong(shared.at(1).asArray(), 1, plain), 0);
}

struct FalseAddress {
    // A Python statement, put into the script after the genuine address has been removed from the
    // reply.
    const char* address;  // what the loader process says instead of the array's address
    // The text that follows the message's first line, which is the same for all rows of the table.
    const char* problem;
};

class FalseAddresses : public LoaderCall, public ::testing::WithParamInterface<FalseAddress> {};

TEST_P(FalseAddresses, FailThatCallOnly) {
    // A script can change what its loader process replies: the window reads
    // only what the checked shape and type allow, and only from that
    // process, which may hold nothing there.
    const auto fn = load(QStringLiteral("import numpy as np, __main__\n"
                                        "honest = __main__.Encoder.hand_over\n"
                                        "def lying(self, numpy):\n"
                                        "    honest(self, numpy)\n"
                                        "    for entry, _ in self.arrays:\n"
                                        "        entry.pop('address')\n"
                                        "        %1\n"
                                        "def load_oct(path):\n"
                                        "    __main__.Encoder.hand_over = lying\n"
                                        "    return np.ones((2, 3, 4), np.uint16)\n")
                             .arg(QLatin1String(GetParam().address))
                             .toUtf8(),
                         "load_oct");
    // The replacement runs the genuine hand_over first and alters only the address, so shape and
    // type stay valid and the address alone is what makes the call fail.
    EXPECT_EQ(failure([&] { call_volume_loader(fn, "f"); }),
              QStringLiteral("Loader function 'loader.load_oct' returned an unusable result for 'f':\n") +
                  QString::fromUtf8(GetParam().problem));
    // Saved under another name, so it stands beside the script that lies. Its success shows that
    // the false reply did no lasting harm to later calls.
    const auto honest = load("import numpy as np\ndef load_oct(path):\n    return np.ones((2, 3, 4), np.uint16)\n",
                             "load_oct", "honest");
    EXPECT_EQ(call_volume_loader(honest, "f")->at<std::uint16_t>({1, 2, 3}), 1);
}

// The first two rows are well-formed addresses whose read fails, and "Bad address" is the system's
// text for that. 2 ** 64 - 8 leaves room for only 8 of the 48 bytes of the (2, 3, 4) uint16 array
// before the address range ends. The last three give no usable number: "pass" leaves the entry
// without an address, and a negative number or a string is reported just like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Table, FalseAddresses,
    ::testing::Values(FalseAddress{"entry['address'] = 4096", "result: the array cannot be read from the loader process: Bad address"},
                      FalseAddress{"entry['address'] = 2 ** 64 - 8",
                                   "result: the array cannot be read from the loader process: Bad address"},
                      FalseAddress{"pass", "result: an array without the address of its elements"},
                      FalseAddress{"entry['address'] = -4096", "result: an array without the address of its elements"},
                      FalseAddress{"entry['address'] = 'here'", "result: an array without the address of its elements"}));

struct WrongResult {
    // A Python expression, placed after "return" in the generated load_oct.
    const char* body;
    const char* problem;  // after "...returned an unusable result for 'f':\n"
};

class VolumeResults : public LoaderCall, public ::testing::WithParamInterface<WrongResult> {};

TEST_P(VolumeResults, ThatAreNoVolumeFailThatCallOnly) {
    const auto fn = load(QByteArray("import numpy as np\ndef load_oct(path):\n    return ") + GetParam().body + "\n", "load_oct");
    EXPECT_EQ(failure([&] { call_volume_loader(fn, "f"); }),
              QStringLiteral("Loader function 'loader.load_oct' returned an unusable result for 'f':\n") +
                  QString::fromUtf8(GetParam().problem));
}

// The rows with 4097 lie one past the limit of 4096, and the message names the axis that is too
// long. (1, 1, 67108864) breaks both shape rules, and the message reports the minimum of 2 rows
// and 2 A-scans, so that rule takes precedence over the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, VolumeResults,
    ::testing::Values(
        WrongResult{"[1, 2, 3]", "a value of type 'list', where a volume loader returns a 3-D array (frames, rows, A-scans) or None"},
        WrongResult{"np.zeros((3, 4))",
                    "a 2-D array of shape (3, 4), where a volume loader returns a 3-D array (frames, rows, A-scans) or None"},
        WrongResult{"np.zeros((2, 3, 4), np.complex64)",
                    "result: arrays of type complex64 are not supported (use bool, integers, float32 or float64)"},
        WrongResult{"np.zeros((2, 0, 4))", "an empty array of shape (2, 0, 4)"},
        // Shapes the views cannot show: a line, a column, an axis past 4096.
        WrongResult{"np.zeros((1, 1, 1 << 26), np.uint8)",
                    "an array of shape (1, 1, 67108864) that the views cannot show: the views need at least 2 rows and 2 A-scans"},
        WrongResult{"np.zeros((3, 4, 1), bool)",
                    "an array of shape (3, 4, 1) that the views cannot show: the views need at least 2 rows and 2 A-scans"},
        WrongResult{"np.zeros((1, 2, 4097), np.uint8)",
                    "an array of shape (1, 2, 4097) that the views cannot show: the views show at most 4096 frames, rows and "
                    "A-scans (it has 4097 A-scans)"},
        WrongResult{"np.zeros((4097, 2, 2), np.uint8)",
                    "an array of shape (4097, 2, 2) that the views cannot show: the views show at most 4096 frames, rows and "
                    "A-scans (it has 4097 frames)"},
        WrongResult{"object()", "result: a value of type 'object' cannot be used"},
        WrongResult{"(x for x in range(3))", "result: a value of type 'generator' cannot be used"}));

TEST_F(LoaderCall, ABooleanVolumeArrivesAsZerosAndOnes) {
    const auto fn = load("import numpy as np\n"
                         "def load_oct(path):\n"
                         "    return np.arange(24).reshape(2, 3, 4) % 3 == 0\n",
                         "load_oct");
    const qorvex::ArrayPtr volume = call_volume_loader(fn, "f");
    ASSERT_TRUE(volume);
    // The host array has no boolean type here: a bool array comes as one byte per element.
    EXPECT_EQ(volume->dtype(), qorvex::DType::UInt8);
    EXPECT_EQ(volume->shape(), (qorvex::Shape{2, 3, 4}));
    std::vector<std::uint8_t> expected;
    // True at 0, 3, 6 and so on up to 21, so eight of the 24 elements are 1 and the rest are 0.
    for (int i = 0; i < 24; ++i) expected.push_back(i % 3 == 0);
    EXPECT_EQ(volume->toVector<std::uint8_t>(), expected);
}

namespace {

// The peak resident memory of this process since `resetPeak`, in bytes.
double peakBytes() {
    // Linux only. The VmHWM line gives the highest resident size in kB, so the label is cut off,
    // the first word is read as the number and then scaled to bytes.
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() * 1024.0;
    return 0.0;
}

// On Linux, writing 5 to clear_refs sets the recorded peak back to the current resident size.
// Without this, the peak left by an earlier test with large arrays could hide the growth measured
// here.
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// The failure of a volume call under an 8 GiB read cap, and how far the
// process's peak memory grew meanwhile.
std::pair<QString, double> failureAndPeakGrowth(const LoaderFunction& fn) {
    // The cap has to lie above the 4 GiB and 1 GiB arrays of the tests below. Otherwise the size
    // limit would refuse them first, with another message, and the checks these tests are about
    // would not be reached.
    qorvex::FileIO::setReadSizeCap(std::int64_t{8} << 30);
    resetPeak();
    // Read after the reset, so the difference covers the volume call alone.
    const double before = peakBytes();
    const QString message = failure([&] { call_volume_loader(fn, "f"); });
    const double grown = peakBytes() - before;
    // The cap is set through a static call and would outlast this test; 0 takes it off again.
    // failure() has caught the LoaderCallError by now, so this line is reached on the expected
    // path.
    qorvex::FileIO::setReadSizeCap(0);
    return {message, grown};
}

}  // namespace

TEST_F(LoaderCall, AClaimLargerThanWhatTheLoaderHoldsFailsBeforeTheWindowCommitsIt) {
    // The reply claims 4 GiB where the loader holds 64 MiB: the window's
    // memory grows only with what it could copy.
    const auto fn = load("import numpy as np, __main__\n"
                         "honest = __main__.Encoder.hand_over\n"
                         "def forging(self, numpy):\n"
                         "    honest(self, numpy)\n"
                         "    for entry, _ in self.arrays:\n"
                         "        entry['shape'] = [4096, 1024, 1024]\n"
                         "def load_oct(path):\n"
                         "    __main__.Encoder.hand_over = forging\n"
                         "    return np.ones((64, 1024, 1024), np.uint8)\n",
                         "load_oct");
    // The forged shape (4096, 1024, 1024) is exactly at the views' limit, so the shape check lets
    // it pass. The address is genuine too, so only the copy can find out that the memory behind it
    // ends early.
    const auto [message, grown] = failureAndPeakGrowth(fn);
    EXPECT_EQ(message, QStringLiteral("Loader function 'loader.load_oct' returned an unusable result for 'f':\n"
                                      "result: the array cannot be read from the loader process: Bad address"));
    // 1 GiB lies well above the 64 MiB that can really be copied and well below the 4 GiB claimed,
    // so ordinary variation in memory use does not decide the result.
    EXPECT_LT(grown, double(std::int64_t{1} << 30));
}

TEST_F(LoaderCall, AVolumeTheViewsCannotShowIsRefusedBeforeAnyOfItIsCopied) {
    // A gigabyte the loader never touched: only a copy would commit it.
    const auto fn = load("import numpy as np\ndef load_oct(path):\n    return np.zeros((1, 1, 1 << 30), np.uint8)\n",
                         "load_oct");
    // The memory np.zeros asks for is normally not backed by real pages until it is touched, so
    // the loader can return this array cheaply, while a copy would make the window's process grow
    // by the full size.
    const auto [message, grown] = failureAndPeakGrowth(fn);
    EXPECT_EQ(message, QStringLiteral("Loader function 'loader.load_oct' returned an unusable result for 'f':\n"
                                      "an array of shape (1, 1, 1073741824) that the views cannot show: the views need "
                                      "at least 2 rows and 2 A-scans"));
    // 128 MiB is an eighth of the array, so a copy of even a modest part of it would exceed the
    // bound.
    EXPECT_LT(grown, double(std::int64_t{128} << 20));
}

TEST_F(LoaderCall, ArraysPastTheSizeCapFailThatCall) {
    const auto fn = load("import numpy as np\ndef load_oct(path):\n    return np.zeros((10, 10, 10), np.uint8)\n", "load_oct");
    // The array takes 10 * 10 * 10 = 1000 bytes, one more than the cap. The script is imported
    // before the cap is set, so the limit applies to the call alone.
    qorvex::FileIO::setReadSizeCap(999);
    const QString message = failure([&] { call_volume_loader(fn, "f"); });
    qorvex::FileIO::setReadSizeCap(0);
    EXPECT_EQ(message, QStringLiteral("Loader function 'loader.load_oct' returned an unusable result for 'f':\n"
                                      "result: an array of shape (10, 10, 10) and type uint8 is past the size limit of 999 bytes"));
    // The same LoaderFunction works once the cap is off, so a refusal leaves nothing behind in it.
    EXPECT_EQ(call_volume_loader(fn, "f")->size(), 1000);
}

TEST_F(LoaderCall, CurveDictionariesPassTheCurveCheck) {
    const auto fn = load("import numpy as np\n"
                         "def with_curves(path):\n"
                         "    return {'curves': {'ILM': np.full((2, 3), 5.0), 'RPEBM': np.full((2, 3), 9.0)},\n"
                         "            'volume_size': [2, 20, 3], 'permute': '0,1,2', 'flip': 'None', 'note': 'kept'}\n"
                         "def without_curves(path):\n"
                         "    return {'curve': {'ILM': np.zeros((2, 3))}}\n"
                         "def wrapped(path):\n"
                         "    return {'curve': with_curves(path)}\n"
                         "def array(path):\n"
                         "    return np.zeros((2, 3))\n",
                         "with_curves");
    const auto set = call_curve_loader(fn, "seg");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->curves.size(), 2u);
    // Curves are held as a list of name and array pairs in the order of the Python dictionary, so
    // the second one is RPEBM.
    EXPECT_EQ(set->curves[1].first, QStringLiteral("RPEBM"));
    EXPECT_EQ(set->curve("ILM")->at<double>({1, 2}), 5.0);
    EXPECT_EQ(set->volume_size, (qorvex::VolumeSize{2, 20, 3}));
    // A key the curve set has no field for is kept under extra and not dropped.
    EXPECT_EQ(set->extra.value("note"), Value("kept"));
    // load() hands back only one function, so the file it wrote is imported again to reach the
    // others.
    const auto result = load_loader_functions_from_path(loaderDir() + "/loader.py");
    // The form segmentation files hold, {"curve": set}, is taken as well.
    const auto wrapped = call_curve_loader(*find_loader_function(result.functions, "loader", "wrapped"), "seg");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->curves.size(), 2u);
    EXPECT_EQ(wrapped->curve("RPEBM")->at<double>({0, 0}), 9.0);
    // Here "curve" holds the curves directly, without the inner "curves" dictionary, and is
    // therefore refused: the wrapper is accepted only around a complete set.
    EXPECT_EQ(failure([&] { call_curve_loader(*find_loader_function(result.functions, "loader", "without_curves"), "seg"); }),
              QStringLiteral("Loader function 'loader.without_curves' returned an unusable result for 'seg':\n"
                             "not a curve set: no \"curves\" dictionary"));
    EXPECT_EQ(failure([&] { call_curve_loader(*find_loader_function(result.functions, "loader", "array"), "seg"); }),
              QStringLiteral("Loader function 'loader.array' returned an unusable result for 'seg':\n"
                             "a 2-D array of shape (2, 3), where a segmentation loader returns a curve dictionary or None"));
}

TEST_F(LoaderCall, AFailureNamesScriptFunctionExceptionAndTraceback) {
    const auto fn = load("def helper(path):\n"
                         "    raise ValueError('cannot read ' + path)\n"
                         "def load_oct(path):\n"
                         "    return helper(path)\n",
                         "load_oct");
    // Written out instead of using failure(), because the test also looks at the script, function,
    // type and traceback of the exception and not just at its message.
    try {
        call_loader_function(fn, QStringLiteral("/x.img"));
        ADD_FAILURE() << "no error";
    } catch (const LoaderCallError& e) {
        EXPECT_EQ(e.script(), QStringLiteral("loader"));
        EXPECT_EQ(e.function(), QStringLiteral("load_oct"));
        EXPECT_EQ(e.pythonType(), QStringLiteral("ValueError"));
        // The exception's own message first, then the file and the traceback.
        EXPECT_TRUE(e.message().startsWith("loader.load_oct: ValueError: cannot read /x.img\n"
                                           "Loader function 'loader.load_oct' failed on '/x.img':\n"
                                           "Traceback (most recent call last):\n"))
            << e.message().toStdString();
        EXPECT_TRUE(e.traceback().contains(QStringLiteral("File \"%1/loader.py\", line 4, in load_oct").arg(loaderDir())))
            << e.traceback().toStdString();
        EXPECT_TRUE(e.traceback().contains("line 2, in helper"));
        // The exception's line is found twice, at the start as a summary and at the end, where
        // Python's traceback puts it.
        EXPECT_TRUE(e.message().endsWith("ValueError: cannot read /x.img"));
    }
}

TEST_F(LoaderCall, SysExitAndInterruptsFailThatCallOnly) {
    // Two script names, so the second import does not overwrite the first file before its function
    // is called.
    const auto exits = load("import sys\ndef load_oct(path):\n    sys.exit(4)\n", "load_oct", "exits");
    const auto interrupts = load("def load_oct(path):\n    raise KeyboardInterrupt\n", "load_oct", "interrupts");
    // SystemExit and KeyboardInterrupt do not derive from Python's Exception, so a handler for
    // Exception alone would miss them. The leading line break makes the exception name start the
    // last line.
    EXPECT_TRUE(failure([&] { call_loader_function(exits, "f"); }).endsWith("\nSystemExit: 4"));
    EXPECT_TRUE(failure([&] { call_loader_function(interrupts, "f"); }).endsWith("\nKeyboardInterrupt"));
}

TEST_F(LoaderCall, ProgressReachesTheCallerAndAThrowingCallbackStopsTheLoader) {
    const auto fn = load("def load_oct(path, progress_callback=None):\n"
                         "    progress_callback(12.7, 'first')\n"
                         "    progress_callback(250)\n"
                         "    try:\n"
                         "        progress_callback(50, 'stop here')\n"
                         "    except Exception:\n"
                         "        pass\n"
                         "    return None\n",
                         "load_oct");
    std::vector<std::pair<int, QString>> seen;
    // A local type unrelated to std::exception, which shows that the caller's own exception comes
    // back unchanged and is not wrapped in a LoaderCallError.
    struct Stop {};
    // The loader catches the error at its third report and returns None as if nothing had
    // happened. The call must throw Stop all the same, so a script cannot swallow the caller's
    // wish to stop.
    EXPECT_THROW(call_loader_function(fn, "f",
                                      [&](int percent, const QString& text) {
                                          seen.emplace_back(percent, text);
                                          if (text == QLatin1String("stop here")) throw Stop{};
                                      }),
                 Stop);
    // Percentages arrive as whole numbers within range: 12.7 is cut to 12 and 250 is limited to
    // 100. A report without text gives an empty string.
    EXPECT_EQ(seen, (std::vector<std::pair<int, QString>>{{12, "first"}, {100, ""}, {50, "stop here"}}));
    // Without a progress callback of the caller the loader still gets one.
    EXPECT_TRUE(call_loader_function(fn, "f").isNull());
}

TEST_F(LoaderCall, ALoaderRaisingOnAWorkerThreadLeavesTheGuiThreadRunning) {
    // The loader waits until this file exists, so the test decides when it may go on, and no
    // timing guess is needed to keep it busy.
    const QString flag = home() + QStringLiteral("/go");
    const auto fn = load(QStringLiteral("import os, time\n"
                                        "def load_oct(path):\n"
                                        "    while not os.path.exists(%1):\n"
                                        "        time.sleep(0.005)\n"
                                        "    raise OSError('device not ready')\n")
                             .arg(QStringLiteral("'") + flag + QStringLiteral("'"))
                             .toUtf8(),
                         "load_oct");
    std::atomic<bool> done{false};
    // A plain QString is enough: the worker writes it before setting done, and this thread reads
    // it only after join().
    QString error;
    std::thread worker([&] {
        // An exception that leaves a thread's function ends the whole program, so the expected
        // error is caught here and passed on as text.
        try {
            call_volume_loader(fn, QStringLiteral("scan.img"));
        } catch (const LoaderCallError& e) {
            error = e.message();
        }
        done = true;
    });
    // The GUI thread runs its event loop and validates code while the loader waits.
    QEventLoop loop;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        ++ticks;
        // Equality, so that the validation and the creation of the file happen once. By the third
        // tick the event loop has evidently been running alongside the waiting call.
        if (ticks == 3) {
            EXPECT_TRUE(validate_loader_source(QStringLiteral("x = 1\n")).ok);
            // Opening for writing creates the empty file, and the temporary QFile closes it at the
            // end of the statement.
            QFile(flag).open(QIODevice::WriteOnly);
        }
        // The timer's handler runs on the GUI thread and polls the flag, so the worker does not
        // have to touch the event loop.
        if (done) loop.quit();
    });
    timer.start(1);
    loop.exec();
    worker.join();
    // The loader can raise its error only after tick 3 has created the file. Fewer ticks would
    // mean that the call ended early for some other reason.
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(error.startsWith("loader.load_oct: OSError: device not ready\n"
                                 "Loader function 'loader.load_oct' failed on 'scan.img':\n"))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith("OSError: device not ready"));
}

TEST_F(LoaderCall, TheSampleLoaderReadsThePhantomsRawFiles) {
    // A small phantom keeps the files short, and its three different lengths make a mix-up of axes
    // visible. octa is switched on because the loader's second function needs a file to read.
    strataview::phantom::PhantomOptions options;
    options.frames = 5;
    options.rows = 64;
    options.ascans = 12;
    options.octa = true;
    const auto phantom = strataview::phantom::make_phantom(options);
    const auto files = strataview::phantom::write_phantom_raw_files(phantom, home() + "/data", "scan");
    const QString sample = QStringLiteral(STRATAVIEW_SAMPLE_LOADER);
    // The copy keeps the name phantom_raw.py, and that name is what the functions are looked up
    // under below.
    QFile::copy(sample, loaderDir() + "/phantom_raw.py");
    const auto result = load_loader_functions_from_path(loaderDir() + "/phantom_raw.py");
    ASSERT_FALSE(result.message) << result.message->toStdString();
    const auto oct = call_volume_loader(*find_loader_function(result.functions, "phantom_raw", "load_oct"), files.oct);
    ASSERT_TRUE(oct);
    EXPECT_TRUE(oct->isContiguous());
    // Compared with the arrays in memory from which the files were written, so writing and loading
    // together have to give back the same values.
    EXPECT_TRUE(qorvex::arraysEqual(*oct, *phantom.oct));
    const auto octa = call_volume_loader(*find_loader_function(result.functions, "phantom_raw", "load_octa"), files.octa);
    EXPECT_TRUE(qorvex::arraysEqual(*octa, *phantom.octa));
    const auto curves = call_curve_loader(*find_loader_function(result.functions, "phantom_raw", "load_segmentation"), files.seg);
    ASSERT_TRUE(curves);
    // Fatal, because the loop below uses one index for both lists and would run past the shorter
    // one.
    ASSERT_EQ(curves->curves.size(), phantom.curves->curves.size());
    for (std::size_t i = 0; i < curves->curves.size(); ++i) {
        EXPECT_EQ(curves->curves[i].first, phantom.curves->curves[i].first);
        EXPECT_TRUE(qorvex::arraysEqual(*curves->curves[i].second, *phantom.curves->curves[i].second));
    }
    EXPECT_EQ(curves->volume_size, phantom.curves->volume_size);
    // Giving the segmentation file to load_oct checks that the script's own ValueError, with the
    // path, reaches the user as the last line of the message.
    EXPECT_TRUE(failure([&] {
                    call_volume_loader(*find_loader_function(result.functions, "phantom_raw", "load_oct"), files.seg);
                }).endsWith("ValueError: " + files.seg + " is not a SVRAWVOL file"));
}
