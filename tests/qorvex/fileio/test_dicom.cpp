/*
 * Writes DICOM files with DCMTK or pydicom, damages some of them, and checks what the reader makes
 * of each. Good files must come back with the right shape and rescaled values, or as bytes
 * stretched from minimum to maximum. Damaged ones must raise an error whose text is checked in
 * most tests, so that a refusal for another reason does not pass. The DCMTK helper writes to one
 * fixed path, so a file has to be read or copied before the next is written.
 */
#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <functional>
#include <limits>

using namespace qorvex;

namespace {

class DicomTest : public fileio_test::ScratchTest {
protected:
    // A 16-bit grey image of `frames` frames holding 10 * (index % 50),
    // with the given rescale; `tweak` changes the dataset before it is saved
    // in `syntax`.
    QString writeDicom(int frames, int rows, int cols, double slope, double intercept,
                       const std::function<void(DcmDataset*)>& tweak = {}, E_TransferSyntax syntax = EXS_LittleEndianExplicit) {
        // The name is fixed, so each call overwrites the file of the call before.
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
        // number() writes six significant digits by default, so a slope or intercept needing more
        // would be rounded in the file. NaN and infinity become the texts \"nan\" and \"inf\",
        // which is how the rescale test gets them into the file.
        ds->putAndInsertString(DCM_RescaleSlope, QByteArray::number(slope).constData());
        ds->putAndInsertString(DCM_RescaleIntercept, QByteArray::number(intercept).constData());
        std::vector<Uint16> px(static_cast<std::size_t>(frames * rows * cols));
        // The values run from 0 to 490 and start again every 50 pixels, so an image of 50 pixels
        // or more holds the full range.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<Uint16>(10 * (i % 50));
        ds->putAndInsertUint16Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size()));
        // Compressing needs the codec to be registered beforehand, which is left to the test that
        // asks for RLE.
        if (syntax != EXS_LittleEndianExplicit) {
            EXPECT_TRUE(ds->chooseRepresentation(syntax, nullptr).good());
        }
        // This runs after compression, so a tweak can contradict pixel data that is already
        // encoded, or edit the encoded bytes themselves. Done earlier, the encoder would work from
        // the altered attributes.
        if (tweak) tweak(ds);
        EXPECT_TRUE(ff.saveFile(QFile::encodeName(path).constData(), syntax).good());
        return path;
    }
};

TEST_F(DicomTest, MultiFrameImagesScaleToBytes) {
    const QString path = writeDicom(3, 8, 10, 2.0, -100.0);
    const auto raw = FileIO::read_dicom_file(path, false);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->shape(), (Shape{3, 8, 10}));
    // Index 1 stores 10, so the raw reading is 10 * 2 - 100 = -80, not the stored number.
    EXPECT_EQ(raw->valueAt(std::array<std::int64_t, 3>{0, 0, 1}), 10 * 2.0 - 100.0);
    const auto u8 = FileIO::read_dicom_file(path);
    EXPECT_EQ(u8->dtype(), DType::UInt8);
    // The rescaled values run from -100 to 880, and the lowest maps to 0.
    EXPECT_EQ(u8->at<std::uint8_t>({0, 0, 0}), 0);
    EXPECT_EQ(u8->at<std::uint8_t>({0, 4, 9}), 255);  // index 49: the maximum
}

// With one frame the leading dimension is dropped: (5, 6), not (1, 5, 6).
TEST_F(DicomTest, SingleFrameIsTwoDimensional) {
    const auto img = FileIO::read_dicom_file(writeDicom(1, 5, 6, 1.0, 0.0));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->shape(), (Shape{5, 6}));
}

TEST_F(DicomTest, RefusesOtherFiles) {
    const QString path = file(QStringLiteral("x.dcm"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 300 bytes are enough for the 128-byte preamble and the four after it, but those four are not
    // \"DICM\".
    f.write(QByteArray(300, 'x'));
    f.close();
    EXPECT_THROW(FileIO::read_dicom_file(path), HostError);
}

// Files whose declared image does not fit the pixel data they hold are
// refused, whatever DCMTK would make of them (zero-filled frames, one frame).
// Cut at every element boundary of its meta header (DCMTK then reads what is
// there without an error) or just after it, a file is damaged, not empty.
TEST_F(DicomTest, AFileCutInsideItsMetaHeaderIsDamaged) {
    const QString clean = writeDicom(2, 4, 6, 1.0, 0.0);
    QFile in(clean);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();
    // Explicit little endian group 2 elements after the preamble and "DICM":
    // tag, two-letter VR, then a 2-byte length (or 2 reserved bytes and a
    // 4-byte length for OB, UN, ...).
    std::vector<qsizetype> ends;
    // 132 is the 128-byte preamble plus \"DICM\". The walk stops at the first tag outside group 2,
    // where the dataset starts.
    for (qsizetype at = 132; at + 8 <= bytes.size() && bytes[at] == 2 && bytes[at + 1] == 0;) {
        const QByteArray vr = bytes.mid(at + 4, 2);
        const bool longForm = vr == "OB" || vr == "UN" || vr == "OW" || vr == "SQ" || vr == "UT";
        // Going through quint8 stops a byte of 0x80 or more from being sign-extended and spoiling
        // the bits above it.
        const auto byte = [&](qsizetype i) { return static_cast<quint32>(static_cast<quint8>(bytes[i])); };
        const quint32 length = longForm ? byte(at + 8) | byte(at + 9) << 8 | byte(at + 10) << 16 | byte(at + 11) << 24
                                        : byte(at + 6) | byte(at + 7) << 8;
        // The element's own header is 12 bytes in the long form and 8 in the short, so a UI value
        // of 20 bytes moves on by 28.
        at += (longForm ? 12 : 8) + static_cast<qsizetype>(length);
        // The last end recorded is that of the meta header itself, so the final cut keeps the
        // whole header and no dataset.
        ends.push_back(at);
    }
    // Guards the walk: if it broke off early, the loop below would check little or nothing and
    // still pass.
    ASSERT_GE(ends.size(), 4u);
    for (const qsizetype end : ends) {
        const QString cut = file(QStringLiteral("cut.dcm"));
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes.left(end));
        out.close();
        try {
            FileIO::read_dicom_file(cut);
            ADD_FAILURE() << "a file cut at byte " << end << " was read";
        } catch (const HostError& e) {
            // The text matters as much as the type, since HostError is also what a file that is
            // not DICOM gives.
            EXPECT_TRUE(e.message().contains(QStringLiteral("cut.dcm': the file is damaged: it ends"))) << qPrintable(e.message());
        }
    }
}

TEST_F(DicomTest, ImagesThatDoNotFitTheirPixelDataAreRefused) {
    // writeDicom can only produce the RLE cases once the encoder is registered.
    DcmRLEEncoderRegistration::registerCodecs();
    // The lambda keeps just the pointer, so the text must outlive it; the string literals in the
    // table do.
    auto frames = [](const char* text) { return [text](DcmDataset* ds) { ds->putAndInsertString(DCM_NumberOfFrames, text); }; };
    // Only the attribute changes: with 2 rows the header describes 80 pixels while the data still
    // holds 320.
    auto rows = [](Uint16 n) { return [n](DcmDataset* ds) { ds->putAndInsertUint16(DCM_Rows, n); }; };
    // With 3 columns a frame would need 24 bytes per RLE segment, where each segment unpacks to
    // 80.
    auto columns = [](Uint16 n) { return [n](DcmDataset* ds) { ds->putAndInsertUint16(DCM_Columns, n); }; };
    // Changing one tag on its own breaks the relation HighBit = BitsStored - 1 that writeDicom
    // sets up with 15 and 16.
    auto uint16 = [](DcmTagKey tag, Uint16 n) { return [tag, n](DcmDataset* ds) { ds->putAndInsertUint16(tag, n); }; };
    // Word `k` of the RLE header of the first frame set to `value`.
    auto rleOffset = [](unsigned k, Uint32 value) {
        // k and value are copied because the tweak runs long after rleOffset has returned. The
        // lambda returns nothing, as the ASSERT macros inside it require.
        return [k, value](DcmDataset* ds) {
            DcmElement* element = nullptr;
            DcmPixelSequence* fragments = nullptr;
            DcmPixelItem* item = nullptr;
            Uint8* data = nullptr;
            ASSERT_TRUE(ds->findAndGetElement(DCM_PixelData, element).good());
            ASSERT_TRUE(static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(EXS_RLELossless, nullptr, fragments).good());
            // Item 0 of the sequence is the offset table, so the first frame's fragment is item 1.
            ASSERT_TRUE(fragments->getItem(item, 1).good());
            ASSERT_TRUE(item->getUint8Array(data).good());
            // An RLE header is sixteen 32-bit words: word 0 counts the segments and the next ones
            // give their offsets. A 16-bit grey frame has two segments, the first at 64, right
            // behind the header. Setting word 2 to 64 therefore puts the second segment on top of
            // the first. data points into the item's own buffer, so the edit reaches the saved
            // file.
            std::memcpy(data + 4 * k, &value, 4);
        };
    };
    auto shortData = [](DcmDataset* ds) {
        // 313 values where 4 x 8 x 10 = 320 are declared.
        const std::vector<Uint16> px(4 * 8 * 10 - 7, 1);
        ds->putAndInsertUint16Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size()));
    };
    auto huge = [](DcmDataset* ds) {
        // These three together declare 1500 * 512 * 512 * 2 = 786,432,000 bytes, while the
        // uncompressed file holds 640 bytes of pixels.
        ds->putAndInsertString(DCM_NumberOfFrames, "1500");
        ds->putAndInsertUint16(DCM_Rows, 512);
        ds->putAndInsertUint16(DCM_Columns, 512);
    };
    const struct {
        const char* name;
        std::function<void(DcmDataset*)> tweak;
        E_TransferSyntax syntax;
    } cases[] = {
        {"pixel data shorter than declared", shortData, EXS_LittleEndianExplicit},
        {"65535 rows from 4 frames", rows(65535), EXS_LittleEndianExplicit},
        {"fewer rows than the data holds", rows(2), EXS_LittleEndianExplicit},
        {"NumberOfFrames x", frames("x"), EXS_LittleEndianExplicit},
        {"NumberOfFrames 1e9", frames("1e9"), EXS_LittleEndianExplicit},
        {"NumberOfFrames 0", frames("0"), EXS_LittleEndianExplicit},
        {"NumberOfFrames -4", frames("-4"), EXS_LittleEndianExplicit},
        {"1500 x 512 x 512 in a small file", huge, EXS_LittleEndianExplicit},
        {"more frames than compressed fragments", frames("5"), EXS_RLELossless},
        {"1500 x 512 x 512 in a small compressed file", huge, EXS_RLELossless},
        {"NumberOfFrames 1 for 4 RLE fragments", frames("1"), EXS_RLELossless},
        {"no NumberOfFrames for 4 RLE fragments", [](DcmDataset* ds) { ds->findAndDeleteElement(DCM_NumberOfFrames); }, EXS_RLELossless},
        {"Columns 3 where the RLE segments hold 10", columns(3), EXS_RLELossless},
        {"RLE segment offset 0", rleOffset(1, 0), EXS_RLELossless},
        {"RLE segment inside the RLE header", rleOffset(1, 32), EXS_RLELossless},
        {"RLE segments out of order", rleOffset(2, 64), EXS_RLELossless},
        {"RLE header declaring 3 segments of 2", rleOffset(0, 3), EXS_RLELossless},
        {"BitsStored 1 with HighBit 15", uint16(DCM_BitsStored, 1), EXS_LittleEndianExplicit},
        {"BitsStored 17 of 16 allocated", [](DcmDataset* ds) {
             // Both tags move together so that HighBit stays one below BitsStored, leaving the
             // excess over the 16 allocated bits as the only contradiction.
             ds->putAndInsertUint16(DCM_BitsStored, 17);
             ds->putAndInsertUint16(DCM_HighBit, 16);
         }, EXS_LittleEndianExplicit},
        {"HighBit 7 with BitsStored 16", uint16(DCM_HighBit, 7), EXS_RLELossless},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file without the tweak must read first, which ties the refusal below to the
        // tweak and not to the syntax or the helper. It is read before the next call overwrites
        // it.
        EXPECT_EQ(FileIO::read_dicom_file(writeDicom(4, 8, 10, 1.0, 0.0, {}, c.syntax), false)->shape(), (Shape{4, 8, 10}));
        const QString path = writeDicom(4, 8, 10, 1.0, 0.0, c.tweak, c.syntax);
        try {
            const auto image = FileIO::read_dicom_file(path, false);
            // The reader may also return null, so the pointer is tested before its shape is
            // printed.
            ADD_FAILURE() << "read as " << (image ? image->shapeText().toStdString() : "nothing");
        } catch (const ValueError& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.what();
        }
    }
}

// A file whose Rows element lost its tag still holds pixel data: it is
// damaged, and the message names the element, not an empty file.
TEST_F(DicomTest, ImageWhoseRowsTagIsZeroedIsDamaged) {
    const QString path = writeDicom(2, 8, 10, 1.0, 0.0);
    QByteArray bytes = fileio_test::bytesOf(path);
    // This is tag (0028,0010) in little-endian order followed by its VR. The length is given
    // because the pattern contains zero bytes, and including the VR makes a chance match elsewhere
    // less likely.
    const qsizetype rows = bytes.indexOf(QByteArray("\x28\x00\x10\x00US", 6));
    ASSERT_GT(rows, 0);
    // Just the four tag bytes are cleared. VR, length and value stay, so the file keeps its size
    // and the elements behind it their positions.
    bytes.replace(rows, 4, QByteArray(4, '\0'));
    fileio_test::writeBytes(path, bytes);
    try {
        const auto image = FileIO::read_dicom_file(path, false);
        ADD_FAILURE() << "read as " << (image ? image->shapeText().toStdString() : "no image");
    } catch (const HostError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("img.dcm': the file is damaged: it has pixel data but its Rows element")))
            << e.what();
    }
}

// A rescale that is not finite, or that takes the stored values past what
// 32-bit pixels hold, is refused naming the file, read raw or as bytes,
// instead of coming back as an all-zero volume.
TEST_F(DicomTest, RescalesThatAreNotFiniteOrOverflowAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double slope, intercept;
        // The part of the message that tells the causes apart: the attribute at fault when it is
        // not finite, or the range when both numbers are finite.
        const char* says;
    } cases[] = {
        {std::nan(""), 0.0, "RescaleSlope"},   {inf, 0.0, "RescaleSlope"},        {1.0, -inf, "RescaleIntercept"},
        {1.0, std::nan(""), "RescaleIntercept"}, {1e308, 0.0, "past what 32-bit"}, {1.0, 1e308, "past what 32-bit"},
        {-1e6, 0.0, "past what 32-bit"},        {1.0, 4.3e9, "past what 32-bit"},
    };
    // Slope -1e6 takes the largest pixel in the file, 490, only to -4.9e8, which 32 bits hold; the
    // full 16-bit range would reach about -6.6e10. The expected refusal therefore cannot rest on
    // the pixels present alone. Intercept 4.3e9 lies just above 2^32, about 4.295e9.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "slope " << c.slope << ", intercept " << c.intercept);
        const QString path = writeDicom(2, 8, 10, c.slope, c.intercept);
        // The raw reading is tried too, so the refusal cannot depend on the scaling to bytes.
        for (const bool asBytes : {false, true}) {
            try {
                const auto image = FileIO::read_dicom_file(path, asBytes);
                ADD_FAILURE() << "read as " << (image ? image->shapeText().toStdString() : "nothing");
            } catch (const ValueError& e) {
                EXPECT_TRUE(e.message().contains(path)) << e.what();
                EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.says))) << e.what();
            }
        }
    }
    // A wide rescale that 32-bit pixels still hold reads exactly.
    const auto wide = FileIO::read_dicom_file(writeDicom(2, 8, 10, 32768.0, -1e9), false);
    ASSERT_TRUE(wide);
    // Even the top 16-bit value fits: 65535 * 32768 - 1e9 is about 1.15e9, below 2^31. The pixel
    // checked here is 327,680 - 1e9.
    EXPECT_EQ(wide->valueAt(std::array<std::int64_t, 3>{0, 0, 1}), 10 * 32768.0 - 1e9);
}

// Multi-frame files written by pydicom: each reads as pydicom reads it
// (pixel data through the modality rescale), and as bytes scaled from the
// minimum to the maximum.
TEST_F(DicomTest, MultiFrameFilesWrittenByPydicom) {
    const QString dir = m_dir.path();
    // For each image the script also writes pydicom's own rescaled values as raw float64 next to
    // the .dcm file, and prints entries such as \"u8 4x30x40\" joined by semicolons. arg()
    // replaces %1 with the folder; the script's other percent signs must not be followed directly
    // by a digit, or arg() could take them for place markers.
    const auto out = fileio_test::runPython(QStringLiteral("pydicom"), QStringLiteral(
        "import numpy as np, pydicom\n"
        "from pydicom.dataset import Dataset, FileMetaDataset\n"
        "from pydicom.pixel_data_handlers.util import apply_modality_lut\n"
        "from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, RLELossless, generate_uid\n"
        "names = []\n"
        "def put(name, a, bits_stored, syntax, slope=None, intercept=None):\n"
        "    p = r'%1/' + name + '.dcm'\n"
        "    meta = FileMetaDataset()\n"
        "    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7.3'\n"
        "    meta.MediaStorageSOPInstanceUID = generate_uid()\n"
        "    meta.TransferSyntaxUID = ExplicitVRLittleEndian if syntax == RLELossless else syntax\n"
        "    ds = Dataset()\n"
        "    ds.file_meta = meta\n"
        "    ds.is_little_endian = True\n"
        "    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian\n"
        "    ds.SOPClassUID = meta.MediaStorageSOPClassUID\n"
        "    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID\n"
        "    ds.Modality = 'OPT'\n"
        "    ds.NumberOfFrames, ds.Rows, ds.Columns = a.shape\n"
        "    ds.SamplesPerPixel = 1\n"
        "    ds.PhotometricInterpretation = 'MONOCHROME2'\n"
        "    ds.BitsAllocated = a.dtype.itemsize * 8\n"
        "    ds.BitsStored = bits_stored\n"
        "    ds.HighBit = bits_stored - 1\n"
        "    ds.PixelRepresentation = 1 if a.dtype.kind == 'i' else 0\n"
        "    if slope is not None:\n"
        "        ds.RescaleSlope, ds.RescaleIntercept, ds.RescaleType = slope, intercept, 'US'\n"
        "    ds.PixelData = a.tobytes()\n"
        "    if syntax == RLELossless: ds.compress(RLELossless, a)\n"
        "    ds.save_as(p, write_like_original=False)\n"
        "    back = pydicom.dcmread(p)\n"
        "    v = apply_modality_lut(back.pixel_array, back).astype('float64')\n"
        "    open(p + '.raw', 'wb').write(np.ascontiguousarray(v).tobytes())\n"
        "    names.append('%s %s' % (name, 'x'.join(map(str, v.shape))))\n"
        "i = np.arange(4 * 30 * 40).reshape(4, 30, 40)\n"
        "put('u16_rescaled', ((i * 37) % 4000).astype('uint16'), 16, ExplicitVRLittleEndian, 2, -100)\n"
        "put('u16_12bit', ((i * 53) % 4096).astype('uint16'), 12, ImplicitVRLittleEndian)\n"
        "put('i16', ((i * 29) % 3000 - 1500).astype('int16'), 16, ExplicitVRLittleEndian)\n"
        "put('u8', ((i * 7) % 256).astype('uint8'), 8, ImplicitVRLittleEndian)\n"
        "put('u16_rle', ((i * 11) % 9000).astype('uint16'), 16, RLELossless, 3, 5)\n"
        "put('two_frames', ((i[:2] * 5) % 700).astype('uint16'), 16, ExplicitVRLittleEndian)\n"
        "print(';'.join(names))").arg(dir));
    // No result means the module is absent and skips the test, whereas a script that ran and
    // failed returns text with a marker and must fail it.
    if (!out) GTEST_SKIP() << "python3-pydicom is not installed";
    ASSERT_FALSE(out->startsWith(QStringLiteral("PYTHON FAILED"))) << out->toStdString();
    const QStringList cases = out->split(QLatin1Char(';'));
    // One entry per put() call in the script, so adding an image there means changing this count.
    ASSERT_EQ(cases.size(), 6);
    for (const QString& c : cases) {
        SCOPED_TRACE(c.toStdString());
        const QStringList parts = c.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 2);
        const QString path = dir + QLatin1Char('/') + parts[0] + QStringLiteral(".dcm");
        QFile raw(path + QStringLiteral(".raw"));
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // A 4 x 30 x 40 image gives 38,400 bytes, or 4,800 doubles.
        std::vector<double> want(static_cast<std::size_t>(bytes.size()) / sizeof(double));
        std::memcpy(want.data(), bytes.constData(), want.size() * sizeof(double));

        const auto values = FileIO::read_dicom_file(path, false);
        ASSERT_TRUE(values);
        QStringList dims;
        for (auto d : values->shape()) dims << QString::number(d);
        EXPECT_EQ(dims.join(QLatin1Char('x')), parts[1]);
        // Compared exactly, without a tolerance: the pixels, slopes and intercepts used are whole
        // numbers that a double holds without rounding.
        EXPECT_EQ(values->toVector<double>(), want);

        const auto bytesImage = FileIO::read_dicom_file(path);
        ASSERT_TRUE(bytesImage);
        EXPECT_EQ(bytesImage->dtype(), DType::UInt8);
        // The range comes from pydicom's values, so the expected bytes do not depend on the reader
        // under test. An image of one constant value would make the division below 0 / 0; none of
        // the six is constant. In the i16 image, -1500 to 1499, a pixel of 0 becomes 1500 * 255 /
        // 2999 = 127.5 and rounds to 128.
        const auto [lo, hi] = std::minmax_element(want.begin(), want.end());
        const auto scaled = bytesImage->toVector<double>();
        ASSERT_EQ(scaled.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k)
            ASSERT_EQ(scaled[k], std::round((want[k] - *lo) * 255.0 / (*hi - *lo))) << "element " << k;
    }
}

}  // namespace

namespace {

// A file whose dataset ends in 10,000 sequences of undefined length, each
// nested in the one item of the last, overflows the DICOM library's stack
// while it parses: the file is refused as damaged and this process lives.
TEST_F(DicomTest, TenThousandNestedSequencesAreRefusedWhileThisProcessLives) {
    // The starting file is a valid one, so the nested sequences appended to it are all that can
    // cause the refusal.
    const QString path = writeDicom(1, 4, 5, 1.0, 0.0);
    QByteArray bytes = fileio_test::bytesOf(path);
    ASSERT_FALSE(bytes.isEmpty());
    // Explicit VR little endian: (FFFA,FFFA) SQ of undefined length, an item
    // of undefined length, and so on; then each item's and sequence's end.
    const QByteArray sequence("\xFA\xFF\xFA\xFFSQ\0\0\xFF\xFF\xFF\xFF", 12);
    const QByteArray item("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8);
    // The item's end comes before the sequence's end, because repeating the pair closes the
    // nesting from the innermost level outwards.
    const QByteArray ends("\xFE\xFF\x0D\xE0\0\0\0\0\xFE\xFF\xDD\xE0\0\0\0\0", 16);
    // Each level costs 20 bytes to open and 16 to close, so this depth adds 360,000 bytes: a small
    // file whose trouble is depth, not size.
    constexpr int kDepth = 10000;
    // Tag (FFFA,FFFA) sorts after the pixel data (7FE0,0010), so appending it at the end keeps the
    // dataset's tags in ascending order.
    bytes += (sequence + item).repeated(kDepth) + ends.repeated(kDepth);
    fileio_test::writeBytes(path, bytes);
    try {
        FileIO::read_dicom_file(path);
        ADD_FAILURE() << "10,000 nested sequences were read";
    } catch (const HostError& e) {
        // A stack overflow is not a C++ exception and could not be caught here, so the reader has
        // to turn it into this HostError itself. The text is matched from its start, path
        // included.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot read '%1': the file is damaged: reading it crashes").arg(path))) << e.what();
    }
    // The next file reads as ever.
    EXPECT_EQ(FileIO::read_dicom_file(writeDicom(2, 4, 5, 1.0, 0.0), false)->shape(), (Shape{2, 4, 5}));
}

}  // namespace
