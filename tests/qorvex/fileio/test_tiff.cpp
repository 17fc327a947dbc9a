/*
 * Writes stacks with FileIO and reads them back, checking shape, type, values, progress and the
 * pages handed over during the read. Further tests feed the reader what it must refuse, let a
 * callback throw, lower the size cap and make writes fail over an existing file. The last two have
 * tifffile write the files through Python and compare the result with what Python printed or
 * saved; they are skipped where that module is absent. Tests work in a scratch folder, but the
 * size cap is set on FileIO itself, so the test that lowers it resets it.
 */
#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

#include <cstring>

using namespace qorvex;
using fileio_test::ramp;

namespace {

class TiffTest : public fileio_test::ScratchTest {};

// The first dimension of shape is the number of pages, then come rows and columns.
struct TiffCase {
    DType dtype;
    Shape shape;
};

class TiffRoundTrip : public fileio_test::ScratchTest, public ::testing::WithParamInterface<TiffCase> {};

TEST_P(TiffRoundTrip, ReadsBackWhatWasWritten) {
    const auto& c = GetParam();
    ArrayPtr a;
    // The element type is known only at run time here; visitDType passes a tag that names it, so
    // that ramp can be built for it.
    visitDType(c.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // Floating types count as signed for is_signed_v, so they get both 0.5 and -100.
        a = ramp<T>(c.shape, std::is_floating_point_v<T> ? 0.5 : 1.0, std::is_signed_v<T> ? -100.0 : 0.0);
    });
    const QString path = file(QStringLiteral("stack.tif"));
    FileIO::write_stack_image_file(path, a);
    std::vector<int> percents;
    std::vector<ArrayPtr> pages;
    const auto stack = FileIO::read_stack_image_file(path, [&](int p, const QString&) { percents.push_back(p); },
                                                     [&](const NdArray& page, std::int64_t firstRow) {
                                                         EXPECT_EQ(firstRow, 0);
                                                         // Kept as copies because the comparison happens
                                                         // after the read has returned, when the part passed
                                                         // in may no longer hold these values.
                                                         pages.push_back(page.copy());
                                                     });
    // One page reads as a 2-D image, several as a stack.
    const Shape expected = c.shape[0] == 1 ? Shape{c.shape[1], c.shape[2]} : c.shape;
    ASSERT_TRUE(stack.image);
    EXPECT_EQ(stack.image->shape(), expected);
    EXPECT_EQ(stack.image->dtype(), c.dtype);
    EXPECT_TRUE(arraysEqual(*stack.image, *a->reshape(expected)));
    EXPECT_EQ(stack.pages, c.shape[0]);
    ASSERT_EQ(static_cast<std::int64_t>(percents.size()), c.shape[0]);
    EXPECT_EQ(percents.back(), 100);
    // A stack is handed over in runs of pages as it is read, each page once
    // and in order; one page is no stack.
    std::int64_t handed = 0;
    // handed is the page the next run must start at; the {5, 64, 48} stack handed over in one run
    // would take it from 0 to 5.
    for (const auto& run : pages) {
        ASSERT_EQ(run->ndim(), 3);
        EXPECT_TRUE(arraysEqual(*run, *stack.image->slice(0, handed, handed + run->dim(0)))) << "from page " << handed;
        handed += run->dim(0);
    }
    EXPECT_EQ(handed, c.shape[0] == 1 ? 0 : c.shape[0]);
}

TEST_F(TiffTest, WhatThePageCallbackThrowsEndsTheRead) {
    // 20 pages of 1 MB: handed over in more than two runs.
    const QString path = file(QStringLiteral("stack.tif"));
    FileIO::write_stack_image_file(path, ramp<std::uint8_t>({20, 1024, 1024}));
    int runs = 0;
    const auto secondFails = [&](const NdArray&, std::int64_t) {
        // The first run passes, so the throw comes in mid-read; the count staying at 2 shows that
        // no run follows it.
        if (++runs == 2) throw ValueError(QStringLiteral("no room for run 2"));
    };
    EXPECT_THROW(FileIO::read_stack_image_file(path, {}, secondFails), ValueError);
    EXPECT_EQ(runs, 2);
}

// One case has a single page, for the 2-D result; the last has 7 pages of 1,400,000 bytes, far
// more than the others.
INSTANTIATE_TEST_SUITE_P(Types, TiffRoundTrip,
                         ::testing::Values(TiffCase{DType::UInt8, {3, 17, 23}}, TiffCase{DType::UInt16, {1, 40, 31}},
                                           TiffCase{DType::Int16, {4, 9, 300}}, TiffCase{DType::UInt32, {2, 5, 7}},
                                           TiffCase{DType::Float32, {5, 64, 48}}, TiffCase{DType::Float64, {2, 3, 4}},
                                           TiffCase{DType::UInt16, {7, 1000, 700}}));

TEST_F(TiffTest, RefusesWhatIsNotAStack) {
    const QString bogus = file(QStringLiteral("bogus.tif"));
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a TIFF file at all");
    f.close();
    try {
        FileIO::read_stack_image_file(bogus);
        FAIL() << "no error";
    } catch (const HostError& e) {
        EXPECT_TRUE(e.message().contains(bogus)) << e.what();
    }
    EXPECT_THROW(FileIO::read_stack_image_file(file(QStringLiteral("missing.tif"))), HostError);
    EXPECT_THROW(FileIO::read_stack_image_file(m_dir.path()), HostError);
}

TEST_F(TiffTest, RefusesAStackPastTheSizeCap) {
    const QString path = file(QStringLiteral("big.tif"));
    FileIO::write_stack_image_file(path, ramp<std::uint16_t>({4, 64, 64}));
    // The pixels take 4 x 64 x 64 x 2 = 32,768 bytes and the cap is 32,767, one byte too few.
    FileIO::setReadSizeCap(4 * 64 * 64 * 2 - 1);
    EXPECT_THROW(FileIO::read_stack_image_file(path), ValueError);
    // A cap of 0 lifts this limit: the same file now reads.
    FileIO::setReadSizeCap(0);
    EXPECT_EQ(FileIO::read_stack_image_file(path).image->dim(0), 4);
}

TEST_F(TiffTest, FailedWriteKeepsThePreviousFile) {
    const QString path = file(QStringLiteral("keep.tif"));
    FileIO::write_stack_image_file(path, ramp<std::uint8_t>({2, 8, 8}));
    // A dimension of zero and a fourth dimension are refused, and the 2 x 8 x 8 stack already at
    // the path must still read afterwards.
    EXPECT_THROW(FileIO::write_stack_image_file(path, NdArray::zeros(DType::UInt8, {2, 0, 8})), ValueError);
    EXPECT_THROW(FileIO::write_stack_image_file(path, ramp<std::uint8_t>({2, 2, 2, 2})), ValueError);
    EXPECT_EQ(FileIO::read_stack_image_file(path).image->shape(), (Shape{2, 8, 8}));
    EXPECT_THROW(FileIO::write_stack_image_file(file(QStringLiteral("no/such/folder/x.tif")), ramp<std::uint8_t>({2, 8, 8})), HostError);
}

TEST_F(TiffTest, ReadsStacksWrittenByTifffile) {
    const QString path = file(QStringLiteral("tf.tif"));
    const auto out = fileio_test::runPython(QStringLiteral("tifffile"), QStringLiteral(
        "import numpy as np, tifffile\n"
        "a = (np.arange(3*20*30*3) % 200).astype(np.uint16).reshape(3,20,30,3)\n"
        "tifffile.imwrite(r'%1', a, photometric='rgb', tile=(16,16))\n"
        "print(int(a.sum()))").arg(path));
    if (!out) GTEST_SKIP() << "python3-tifffile is not installed";
    const auto stack = FileIO::read_stack_image_file(path);
    // Pages of 20 x 30 do not divide into 16 x 16 tiles, so the padding of the edge tiles must be
    // left out of the result.
    EXPECT_EQ(stack.image->shape(), (Shape{3, 20, 30, 3}));
    EXPECT_EQ(stack.image->dtype(), DType::UInt16);
    double sum = 0;
    for (double v : stack.image->toVector<double>()) sum += v;
    // The script's values run through 0 to 199 for 5,400 samples, 27 full rounds, so both sums are
    // 27 x 19,900 = 537,300, which a double holds exactly.
    EXPECT_EQ(QString::number(static_cast<qint64>(sum)), *out);
}

// tifffile writes an array of 3 or 4 leading planes as one page of separate
// sample planes unless told otherwise (a 3-frame volume, for instance). Each
// file, of every sample type, must read as tifffile reads it back: the same
// shape, type and bytes.
TEST_F(TiffTest, SeparatePlanesReadAsTifffileReadsThem) {
    const QString dir = m_dir.path();
    const auto out = fileio_test::runPython(QStringLiteral("tifffile"), QStringLiteral(
        "import numpy as np, tifffile, warnings\n"
        "warnings.simplefilter('ignore')\n"
        "names = []\n"
        "def put(name, a, **kw):\n"
        "    p = r'%1/' + name + '.tif'\n"
        "    tifffile.imwrite(p, a, **kw)\n"
        "    b = tifffile.imread(p)\n"
        "    open(p + '.raw', 'wb').write(np.ascontiguousarray(b).tobytes())\n"
        "    names.append('%s %s %s' % (name, b.dtype.name, 'x'.join(map(str, b.shape))))\n"
        "for t in ['uint8', 'int8', 'uint16', 'int16', 'uint32', 'int32', 'uint64', 'int64', 'float32', 'float64']:\n"
        "    for planes in (3, 4):\n"
        "        a = ((np.arange(planes * 37 * 29) * 7919) % 251 - (100 if t[0] == 'i' else 0)).astype(t).reshape(planes, 37, 29)\n"
        "        if t[0] == 'f': a = a / 3\n"
        "        put('%s_%d' % (t, planes), a)\n"
        "v = (np.arange(3 * 40 * 50) % 1000).astype('float32').reshape(3, 40, 50) / 7\n"
        "put('tiled', v, tile=(16, 16))\n"
        "put('deflate', v, compression='zlib', rowsperstrip=7)\n"
        "put('pages', (np.arange(2 * 4 * 20 * 30) % 60000).astype('uint16').reshape(2, 4, 20, 30), planarconfig='separate', photometric='rgb')\n"
        "print(';'.join(names))").arg(dir));
    if (!out) GTEST_SKIP() << "python3-tifffile is not installed";
    // A script that fails is told apart from a missing module: the first fails the test, the
    // second skips it.
    ASSERT_FALSE(out->startsWith(QStringLiteral("PYTHON FAILED"))) << out->toStdString();
    // Entries read like "uint8_3 uint8 3x37x29": the file's name, then the type and shape tifffile
    // read back.
    const QStringList cases = out->split(QLatin1Char(';'));
    // Ten types with 3 and 4 planes give 20 files; tiled, deflate and pages make 23.
    ASSERT_EQ(cases.size(), 23);
    for (const QString& c : cases) {
        SCOPED_TRACE(c.toStdString());
        const QStringList parts = c.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 3);
        const QString path = dir + QLatin1Char('/') + parts[0] + QStringLiteral(".tif");
        const auto stack = FileIO::read_stack_image_file(path);
        ASSERT_TRUE(stack.image);
        QStringList dims;
        for (auto d : stack.image->shape()) dims << QString::number(d);
        EXPECT_EQ(dims.join(QLatin1Char('x')), parts[2]);
        EXPECT_EQ(QString::fromLatin1(dtypeName(stack.image->dtype())), parts[1]);
        QFile raw(path + QStringLiteral(".raw"));
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        const QByteArray want = raw.readAll();
        // memcmp needs the elements in one block, and the size check before it keeps it within
        // both buffers.
        const auto image = stack.image->contiguous();
        ASSERT_EQ(static_cast<qsizetype>(image->size() * static_cast<std::int64_t>(image->itemSize())), want.size());
        EXPECT_EQ(std::memcmp(image->origin<char>(), want.constData(), static_cast<std::size_t>(want.size())), 0);
    }
}

}  // namespace
