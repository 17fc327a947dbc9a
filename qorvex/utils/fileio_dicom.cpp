// DICOM images (DCMTK): single- and multi-frame, grey or colour.

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/diutils.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include <cmath>
#include <mutex>

namespace qorvex {

using namespace fileio;

namespace {

void initDcmtk() {
    static std::once_flag once;
    std::call_once(once, [] {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        DJDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    });
}

std::optional<DType> dtypeOf(EP_Representation r) {
    switch (r) {
    case EPR_Uint8: return DType::UInt8;
    case EPR_Sint8: return DType::Int8;
    case EPR_Uint16: return DType::UInt16;
    case EPR_Sint16: return DType::Int16;
    case EPR_Uint32: return DType::UInt32;
    case EPR_Sint32: return DType::Int32;
    }
    return std::nullopt;
}

// DCMTK's decoders are not safe to run concurrently on shared codec state.
std::mutex& dicomMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

ArrayPtr FileIO::read_dicom_file(const QString& path, bool as_uint8) {
    requireFile(path);
    initDcmtk();
    std::lock_guard lock(dicomMutex());
    DcmFileFormat file;
    const OFCondition status = file.loadFile(OFFilename(QFile::encodeName(path).constData()));
    if (status.bad()) throw HostError(QStringLiteral("Cannot read DICOM file %1: %2").arg(quoted(path), QString::fromUtf8(status.text())));
    DcmDataset* ds = file.getDataset();
    Uint16 rows = 0, cols = 0, spp = 1, bits = 0;
    Sint32 frames = 1;
    if (ds->findAndGetUint16(DCM_Rows, rows).bad() || ds->findAndGetUint16(DCM_Columns, cols).bad()) {
        qCInfo(lcFileIO, "DICOM file %s holds no image", qUtf8Printable(quoted(path)));
        return nullptr;
    }
    ds->findAndGetUint16(DCM_SamplesPerPixel, spp);
    ds->findAndGetUint16(DCM_BitsAllocated, bits);
    if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad()) frames = 1;
    if (rows == 0 || cols == 0 || frames < 1 || spp < 1 || spp > 4 || bits == 0 || bits > 32)
        throw ValueError(QStringLiteral("DICOM file %1 declares an unusable image (%2 x %3, %4 frames, %5 samples of %6 bits)")
                             .arg(quoted(path)).arg(rows).arg(cols).arg(frames).arg(spp).arg(bits));
    const Shape shape{frames, rows, cols};
    checkArrayBytes({frames, rows, cols, spp}, 8, path);

    DicomImage image(ds, ds->getOriginalXfer(), 0UL, 0UL, 0UL);
    if (image.getStatus() != EIS_Normal)
        throw HostError(QStringLiteral("Cannot read DICOM file %1: %2").arg(quoted(path), QString::fromUtf8(DicomImage::getString(image.getStatus()))));
    std::unique_ptr<DicomImage> grey;
    DicomImage* mono = &image;
    if (!image.isMonochrome()) {
        grey.reset(image.createMonochromeImage());
        if (!grey || grey->getStatus() != EIS_Normal)
            throw HostError(QStringLiteral("Cannot read DICOM file %1: the colour image cannot be converted to grey").arg(quoted(path)));
        mono = grey.get();
    }
    const unsigned long nFrames = mono->getFrameCount();
    if (nFrames != static_cast<unsigned long>(frames) || mono->getWidth() != cols || mono->getHeight() != rows)
        throw ValueError(QStringLiteral("DICOM file %1: the pixel data does not match the declared image size").arg(quoted(path)));

    const std::int64_t n = shapeSize(shape);
    const DiPixel* pix = mono->getInterData();
    if (!pix || !pix->getData() || pix->getPlanes() != 1 || pix->getCount() < static_cast<unsigned long>(n))
        throw HostError(QStringLiteral("Cannot read DICOM file %1: the pixel data is damaged").arg(quoted(path)));
    const auto dtype = dtypeOf(pix->getRepresentation());
    if (!dtype) throw ValueError(QStringLiteral("DICOM file %1: unsupported pixel representation").arg(quoted(path)));
    ArrayBuilder b(*dtype, shape);
    std::memcpy(b.raw(), pix->getData(), static_cast<std::size_t>(n) * dtypeSize(*dtype));
    ArrayPtr out = std::move(b).finish();
    if (as_uint8) {
        // Linear scaling of the whole image: minimum -> 0, maximum -> 255.
        const auto values = out->toVector<double>();
        double lo = INFINITY, hi = -INFINITY;
        for (double v : values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        ArrayBuilder u8(DType::UInt8, shape);
        auto* dst = u8.data<std::uint8_t>();
        const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
        for (std::int64_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(std::clamp(std::round((values[static_cast<std::size_t>(i)] - lo) * scale), 0.0, 255.0));
        out = std::move(u8).finish();
    }
    if (frames == 1) return out->reshape({rows, cols});
    return out;
}

}  // namespace qorvex
