// DICOM images (DCMTK): single- and multi-frame, grey or colour.

#include "qorvex/core/errors.h"
#include "qorvex/utils/file_decoders.h"
#include "qorvex/utils/fileio_common.h"

#include <QFile>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/diutils.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include <cmath>
#include <cstring>
#include <limits>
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

// The most any of DICOM's compressions (RLE, the JPEG family) plausibly
// shrinks an image by; a frame coded past it is a lie about its size.
constexpr std::uint64_t kMaxCompressionRatio = 1024;

// NumberOfFrames: a positive integer string; 1 when absent or empty.
std::int64_t frameCount(DcmDataset* ds, const QString& path) {
    OFString text;
    if (ds->findAndGetOFString(DCM_NumberOfFrames, text).bad()) return 1;
    const QString digits = QString::fromLatin1(text.c_str()).trimmed();
    if (digits.isEmpty()) return 1;
    bool ok = false;
    const std::int64_t frames = digits.toLongLong(&ok);
    if (!ok || frames < 1 || frames > std::numeric_limits<std::int32_t>::max())
        throw ValueError(QStringLiteral("DICOM file %1 declares an unusable number of frames \"%2\"").arg(quoted(path), digits));
    return frames;
}

// The pixel module's geometry: what every frame of the image holds.
struct FrameLayout {
    std::uint64_t pixels = 0;  // rows x columns
    unsigned segments = 0;     // RLE segments per frame: one per byte of each sample
};

// The bytes RLE segment `data` (of `bytes` bytes) decodes to (PackBits); a
// trailing byte that starts no whole run is an encoder's padding.
std::uint64_t rleSegmentBytes(const Uint8* data, std::uint64_t bytes) {
    std::uint64_t out = 0;
    for (std::uint64_t at = 0; at < bytes;) {
        const auto n = static_cast<std::int8_t>(data[at++]);
        if (n >= 0) {
            if (bytes - at < static_cast<std::uint64_t>(n) + 1) return at == bytes ? out : std::numeric_limits<std::uint64_t>::max();
            out += static_cast<std::uint64_t>(n) + 1;
            at += static_cast<std::uint64_t>(n) + 1;
        } else if (n != -128) {
            if (at == bytes) return std::numeric_limits<std::uint64_t>::max();
            out += static_cast<std::uint64_t>(1 - n);
            ++at;
        }
    }
    return out;
}

// RLE pixel data holds one fragment per frame, each a 64-byte header (the
// segment count, then the offsets of up to 15 segments) and its segments:
// one per byte of each sample, after the header, in order, each decoding to
// exactly one byte per pixel of the frame.
template <class Refuse> void checkRleFrames(DcmPixelSequence* fragments, std::int64_t frames, const FrameLayout& frame, Refuse&& refuse) {
    const unsigned long held = fragments->card() - 1;
    if (held != static_cast<unsigned long>(frames))
        refuse(QStringLiteral("the RLE pixel data holds %1 fragments for %2 frames").arg(held).arg(frames));
    for (unsigned long f = 0; f < held; ++f) {
        DcmPixelItem* item = nullptr;
        Uint8* data = nullptr;
        if (fragments->getItem(item, f + 1).bad() || !item || item->getUint8Array(data).bad())
            refuse(QStringLiteral("the RLE data of frame %1 cannot be read").arg(f + 1));
        const std::uint64_t bytes = item->getLengthField();
        auto word = [&](unsigned k) {
            Uint32 v = 0;
            std::memcpy(&v, data + 4 * k, 4);
            return static_cast<std::uint64_t>(v);  // little-endian, as the syntax is
        };
        if (!data || bytes < 64 || word(0) != frame.segments)
            refuse(QStringLiteral("the RLE header of frame %1 does not declare its %2 segments").arg(f + 1).arg(frame.segments));
        for (unsigned k = 1; k <= frame.segments; ++k) {
            const std::uint64_t from = word(k), to = k < frame.segments ? word(k + 1) : bytes;
            if (from < 64 || to <= from || to > bytes)
                refuse(QStringLiteral("segment %1 of frame %2 lies at byte %3 of its %4, outside the RLE data").arg(k).arg(f + 1).arg(from).arg(bytes));
            const std::uint64_t decoded = rleSegmentBytes(data + from, to - from);
            if (decoded != frame.pixels)
                refuse(QStringLiteral("segment %1 of frame %2 decodes to %3 bytes, not the %4 of its rows and columns")
                           .arg(k).arg(f + 1).arg(decoded == std::numeric_limits<std::uint64_t>::max() ? QStringLiteral("damaged")
                                                                                                       : QString::number(decoded))
                           .arg(frame.pixels));
        }
    }
}

// Checks that the pixel data present is the declared image of `bytes` bytes
// in `frames` frames: native data must be exactly that long (padded to an
// even length), encapsulated data must hold a fragment per frame and enough
// bytes for the plausible compression ratio.
void checkPixelData(DcmDataset* ds, std::uint64_t bytes, std::int64_t frames, const FrameLayout& frame, const QString& path) {
    auto refuse = [&](const QString& why) {
        throw ValueError(QStringLiteral("DICOM file %1: %2").arg(quoted(path), why));
    };
    DcmElement* element = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, element).bad() || !element) refuse(QStringLiteral("there is no pixel data"));
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    const std::uint64_t fileSize = static_cast<std::uint64_t>(QFileInfo(path).size());
    const bool deflated = xfer == EXS_DeflatedLittleEndianExplicit;
    if (!DcmXfer(xfer).isEncapsulated()) {
        const Uint32 length = element->getLengthField();
        if (length == DCM_UndefinedLength || (!deflated && length > fileSize)) refuse(QStringLiteral("the pixel data is cut short"));
        if (length < bytes)
            refuse(QStringLiteral("the pixel data holds %1 bytes, fewer than the %2 bytes of the declared image").arg(length).arg(bytes));
        if (length > bytes + bytes % 2)
            refuse(QStringLiteral("the pixel data holds %1 bytes, more than the %2 bytes of the declared image").arg(length).arg(bytes));
        return;
    }
    DcmPixelSequence* fragments = nullptr;
    if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, fragments).bad() || !fragments)
        refuse(QStringLiteral("the compressed pixel data is damaged"));
    std::uint64_t stored = 0;
    for (unsigned long i = 1; i < fragments->card(); ++i) {  // item 0 is the offset table
        DcmPixelItem* item = nullptr;
        if (fragments->getItem(item, i).bad() || !item) refuse(QStringLiteral("the compressed pixel data is damaged"));
        stored += item->getLengthField();
    }
    if (fragments->card() < static_cast<unsigned long>(frames) + 1 || stored > fileSize || stored * kMaxCompressionRatio < bytes)
        refuse(QStringLiteral("the compressed pixel data (%1 bytes in %2 fragments) cannot hold %3 frames of %4 bytes")
                   .arg(stored).arg(fragments->card() > 0 ? fragments->card() - 1 : 0).arg(frames).arg(bytes / static_cast<std::uint64_t>(frames)));
    if (xfer == EXS_RLELossless) checkRleFrames(fragments, frames, frame, refuse);
}

// BitsStored and HighBit: the stored bits lie within the allocated ones,
// their top bit at HighBit.
void checkBits(DcmDataset* ds, Uint16 bitsAllocated, const QString& path) {
    Uint16 stored = bitsAllocated, high = 0;
    const bool hasStored = ds->findAndGetUint16(DCM_BitsStored, stored).good();
    const bool hasHigh = ds->findAndGetUint16(DCM_HighBit, high).good();
    if (hasStored && (stored == 0 || stored > bitsAllocated))
        throw ValueError(QStringLiteral("DICOM file %1: BitsStored %2 does not fit its BitsAllocated %3").arg(quoted(path)).arg(stored).arg(bitsAllocated));
    if (hasHigh && (high >= bitsAllocated || high + 1 != stored))
        throw ValueError(QStringLiteral("DICOM file %1: HighBit %2 contradicts BitsStored %3 and BitsAllocated %4")
                             .arg(quoted(path)).arg(high).arg(stored).arg(bitsAllocated));
}

// The rescale of a grey image (RescaleSlope, RescaleIntercept): finite, and
// taking every value its stored bits hold to 32-bit pixels, the widest DCMTK
// gives; past them DCMTK gives zeros.
void checkRescale(DcmDataset* ds, Uint16 bitsAllocated, const QString& path) {
    auto number = [&](const DcmTagKey& tag, const char* name, double absent) {
        OFString text;
        if (ds->findAndGetOFString(tag, text).bad()) return absent;
        const QString value = QString::fromLatin1(text.c_str()).trimmed();
        if (value.isEmpty()) return absent;
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            throw ValueError(QStringLiteral("DICOM file %1: its %2 \"%3\" is not a finite number")
                                 .arg(quoted(path), QString::fromLatin1(name), value));
        return v;
    };
    const double slope = number(DCM_RescaleSlope, "RescaleSlope", 1.0);
    const double intercept = number(DCM_RescaleIntercept, "RescaleIntercept", 0.0);
    Uint16 bits = bitsAllocated, isSigned = 0;
    ds->findAndGetUint16(DCM_BitsStored, bits);
    ds->findAndGetUint16(DCM_PixelRepresentation, isSigned);
    if (bits == 0 || bits > bitsAllocated) bits = bitsAllocated;
    const double lowest = isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
    const double highest = isSigned ? std::ldexp(1.0, bits - 1) - 1.0 : std::ldexp(1.0, bits) - 1.0;
    const double a = lowest * slope + intercept, b = highest * slope + intercept;
    const double lo = std::min(a, b), hi = std::max(a, b);
    const double top = lo < 0 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::uint32_t>::max();
    if (!(lo >= std::numeric_limits<std::int32_t>::min() && hi <= top))
        throw ValueError(QStringLiteral("DICOM file %1: RescaleSlope %2 and RescaleIntercept %3 take its %4-bit values to "
                                        "[%5, %6], past what 32-bit pixels hold")
                             .arg(quoted(path)).arg(slope).arg(intercept).arg(bits).arg(lo).arg(hi));
}

// DCMTK's decoders are not safe to run concurrently on shared codec state.
std::mutex& dicomMutex() {
    static std::mutex m;
    return m;
}

// DCMTK reads a file cut between two elements of its meta header as far as
// it goes and reports no error: such a file has a meta header without its
// transfer syntax, or nothing after it.
void refuseCutMetaHeader(DcmFileFormat& file, const QString& path) {
    DcmMetaInfo* meta = file.getMetaInfo();
    if (!meta || meta->card() == 0) return;
    OFString syntax;
    const char* why = meta->findAndGetOFString(DCM_TransferSyntaxUID, syntax).bad() ? "it ends inside its meta header"
                      : file.getDataset()->card() == 0                                ? "it ends after its meta header"
                                                                                      : nullptr;
    if (why) throw HostError(QStringLiteral("Cannot read DICOM file %1: the file is damaged: %2").arg(quoted(path), QLatin1String(why)));
}

// A file with pixel data holds an image: without its Rows or Columns (their
// elements damaged, or a tag zeroed), it is damaged, not empty.
void refuseImageWithoutSize(DcmDataset* ds, const QString& path) {
    if (!ds->tagExists(DCM_PixelData)) return;
    QStringList missing;
    if (!ds->tagExistsWithValue(DCM_Rows)) missing << QStringLiteral("Rows");
    if (!ds->tagExistsWithValue(DCM_Columns)) missing << QStringLiteral("Columns");
    if (missing.isEmpty()) missing << QStringLiteral("Rows or Columns");
    throw HostError(QStringLiteral("Cannot read DICOM file %1: the file is damaged: it has pixel data but its %2 element is missing or unreadable")
                        .arg(quoted(path), missing.join(QStringLiteral(" and "))));
}

}  // namespace

ArrayPtr fileio::readDicomInProcess(const QString& path, bool as_uint8) {
    requireFile(path);
    initDcmtk();
    std::lock_guard lock(dicomMutex());
    DcmFileFormat file;
    const OFCondition status = file.loadFile(OFFilename(QFile::encodeName(path).constData()));
    if (status.bad()) throw HostError(QStringLiteral("Cannot read DICOM file %1: %2").arg(quoted(path), QString::fromUtf8(status.text())));
    DcmDataset* ds = file.getDataset();
    Uint16 rows = 0, cols = 0, spp = 1, bits = 0;
    if (ds->findAndGetUint16(DCM_Rows, rows).bad() || ds->findAndGetUint16(DCM_Columns, cols).bad()) {
        refuseCutMetaHeader(file, path);
        refuseImageWithoutSize(ds, path);
        qCInfo(lcFileIO, "DICOM file %s holds no image", qUtf8Printable(quoted(path)));
        return nullptr;
    }
    ds->findAndGetUint16(DCM_SamplesPerPixel, spp);
    ds->findAndGetUint16(DCM_BitsAllocated, bits);
    const std::int64_t frames = frameCount(ds, path);
    if (rows == 0 || cols == 0 || spp < 1 || spp > 4 || bits == 0 || bits > 32)
        throw ValueError(QStringLiteral("DICOM file %1 declares an unusable image (%2 x %3, %4 frames, %5 samples of %6 bits)")
                             .arg(quoted(path)).arg(rows).arg(cols).arg(frames).arg(spp).arg(bits));
    const Shape shape{frames, rows, cols};
    checkArrayBytes({frames, rows, cols, spp}, 8, path);
    checkBits(ds, bits, path);
    const FrameLayout frame{std::uint64_t{rows} * cols, static_cast<unsigned>(spp) * ((bits + 7u) / 8u)};
    checkPixelData(ds, (static_cast<std::uint64_t>(shapeSize({frames, rows, cols, spp})) * bits + 7) / 8, frames, frame, path);

    DicomImage image(ds, ds->getOriginalXfer(), 0UL, 0UL, 0UL);
    if (image.getStatus() != EIS_Normal)
        throw HostError(QStringLiteral("Cannot read DICOM file %1: %2").arg(quoted(path), QString::fromUtf8(DicomImage::getString(image.getStatus()))));
    if (image.isMonochrome()) checkRescale(ds, bits, path);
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
