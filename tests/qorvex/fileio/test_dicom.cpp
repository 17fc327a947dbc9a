#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

using namespace qorvex;

namespace {

class DicomTest : public fileio_test::ScratchTest {
protected:
    // A 16-bit grey image of `frames` frames holding 10 * (index % 50),
    // with the given rescale.
    QString writeDicom(int frames, int rows, int cols, double slope, double intercept) {
        const QString path = file(QStringLiteral("img.dcm"));
        DcmFileFormat ff;
        DcmDataset* ds = ff.getDataset();
        char uid[100];
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
        ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(cols));
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 16);
        ds->putAndInsertUint16(DCM_HighBit, 15);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData());
        ds->putAndInsertString(DCM_RescaleSlope, QByteArray::number(slope).constData());
        ds->putAndInsertString(DCM_RescaleIntercept, QByteArray::number(intercept).constData());
        std::vector<Uint16> px(static_cast<std::size_t>(frames * rows * cols));
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<Uint16>(10 * (i % 50));
        ds->putAndInsertUint16Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size()));
        EXPECT_TRUE(ff.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
        return path;
    }
};

TEST_F(DicomTest, MultiFrameImagesScaleToBytes) {
    const QString path = writeDicom(3, 8, 10, 2.0, -100.0);
    const auto raw = FileIO::read_dicom_file(path, false);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->shape(), (Shape{3, 8, 10}));
    EXPECT_EQ(raw->valueAt(std::array<std::int64_t, 3>{0, 0, 1}), 10 * 2.0 - 100.0);
    const auto u8 = FileIO::read_dicom_file(path);
    EXPECT_EQ(u8->dtype(), DType::UInt8);
    EXPECT_EQ(u8->at<std::uint8_t>({0, 0, 0}), 0);
    EXPECT_EQ(u8->at<std::uint8_t>({0, 4, 9}), 255);  // index 49: the maximum
}

TEST_F(DicomTest, SingleFrameIsTwoDimensional) {
    const auto img = FileIO::read_dicom_file(writeDicom(1, 5, 6, 1.0, 0.0));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->shape(), (Shape{5, 6}));
}

TEST_F(DicomTest, RefusesOtherFiles) {
    const QString path = file(QStringLiteral("x.dcm"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300, 'x'));
    f.close();
    EXPECT_THROW(FileIO::read_dicom_file(path), HostError);
}

}  // namespace
