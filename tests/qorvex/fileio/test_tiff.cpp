#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

using namespace qorvex;
using fileio_test::ramp;

namespace {

class TiffTest : public fileio_test::ScratchTest {};

struct TiffCase {
    DType dtype;
    Shape shape;
};

class TiffRoundTrip : public fileio_test::ScratchTest, public ::testing::WithParamInterface<TiffCase> {};

TEST_P(TiffRoundTrip, ReadsBackWhatWasWritten) {
    const auto& c = GetParam();
    ArrayPtr a;
    visitDType(c.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        a = ramp<T>(c.shape, std::is_floating_point_v<T> ? 0.5 : 1.0, std::is_signed_v<T> ? -100.0 : 0.0);
    });
    const QString path = file(QStringLiteral("stack.tif"));
    FileIO::write_stack_image_file(path, a);
    std::vector<int> percents;
    const auto stack = FileIO::read_stack_image_file(path, [&](int p, const QString&) { percents.push_back(p); });
    // One page reads as a 2-D image, several as a stack.
    const Shape expected = c.shape[0] == 1 ? Shape{c.shape[1], c.shape[2]} : c.shape;
    ASSERT_TRUE(stack.image);
    EXPECT_EQ(stack.image->shape(), expected);
    EXPECT_EQ(stack.image->dtype(), c.dtype);
    EXPECT_TRUE(arraysEqual(*stack.image, *a->reshape(expected)));
    EXPECT_EQ(stack.pages, c.shape[0]);
    ASSERT_EQ(static_cast<std::int64_t>(percents.size()), c.shape[0]);
    EXPECT_EQ(percents.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Types, TiffRoundTrip,
                         ::testing::Values(TiffCase{DType::UInt8, {3, 17, 23}}, TiffCase{DType::UInt16, {1, 40, 31}},
                                           TiffCase{DType::Int16, {4, 9, 300}}, TiffCase{DType::UInt32, {2, 5, 7}},
                                           TiffCase{DType::Float32, {5, 64, 48}}, TiffCase{DType::Float64, {2, 3, 4}}));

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
    FileIO::setReadSizeCap(4 * 64 * 64 * 2 - 1);
    EXPECT_THROW(FileIO::read_stack_image_file(path), ValueError);
    FileIO::setReadSizeCap(0);
    EXPECT_EQ(FileIO::read_stack_image_file(path).image->dim(0), 4);
}

TEST_F(TiffTest, FailedWriteKeepsThePreviousFile) {
    const QString path = file(QStringLiteral("keep.tif"));
    FileIO::write_stack_image_file(path, ramp<std::uint8_t>({2, 8, 8}));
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
    EXPECT_EQ(stack.image->shape(), (Shape{3, 20, 30, 3}));
    EXPECT_EQ(stack.image->dtype(), DType::UInt16);
    double sum = 0;
    for (double v : stack.image->toVector<double>()) sum += v;
    EXPECT_EQ(QString::number(static_cast<qint64>(sum)), *out);
}

}  // namespace
