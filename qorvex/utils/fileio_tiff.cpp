// TIFF image stacks (libtiff).

#include "qorvex/core/errors.h"
#include "qorvex/utils/file_decoders.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/overlapped_steps.h"

#include <QFile>
#include <QFileInfo>

#include <libdeflate.h>
#include <tiffio.h>

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace qorvex {

using namespace fileio;

namespace {

constexpr tdir_t kMaxPages = 1 << 20;

// libtiff's complaints while a file is read: errors and warnings alike mean
// the file is not what it claims (a cut or looping chain of pages, a strip
// past the end of the file), except a tag it does not know, which it keeps
// as it is.
void collect(void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* sink = static_cast<QString*>(user);
    if (sink->isEmpty()) *sink = module ? QStringLiteral("%1: %2").arg(QString::fromUtf8(module), QString::fromUtf8(text))
                                        : QString::fromUtf8(text);
}

int errorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    collect(user, module, fmt, ap);
    return 1;
}

int warningHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    static constexpr char kUnknownTag[] = "Unknown field with tag";
    if (std::strncmp(fmt, kUnknownTag, sizeof kUnknownTag - 1) != 0) collect(user, module, fmt, ap);
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr openTiff(const QString& path, const char* mode, QString* errors) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, &errorHandler, errors);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, &warningHandler, errors);
    TiffPtr t(TIFFOpenExt(QFile::encodeName(path).constData(), mode, opts));
    TIFFOpenOptionsFree(opts);
    return t;
}

struct PageLayout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, format = SAMPLEFORMAT_UINT, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    bool operator==(const PageLayout&) const = default;
};

PageLayout pageLayout(TIFF* t) {
    PageLayout p;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &p.format);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
    return p;
}

std::optional<DType> sampleType(const PageLayout& p) {
    if (p.format == SAMPLEFORMAT_IEEEFP) {
        if (p.bits == 32) return DType::Float32;
        if (p.bits == 64) return DType::Float64;
        return std::nullopt;
    }
    const bool isSigned = p.format == SAMPLEFORMAT_INT;
    if (p.format != SAMPLEFORMAT_UINT && !isSigned) return std::nullopt;
    switch (p.bits) {
    case 8: return isSigned ? DType::Int8 : DType::UInt8;
    case 16: return isSigned ? DType::Int16 : DType::UInt16;
    case 32: return isSigned ? DType::Int32 : DType::UInt32;
    case 64: return isSigned ? DType::Int64 : DType::UInt64;
    default: return std::nullopt;
    }
}

// The most libtiff's codecs plausibly shrink a page by (LZW and deflate
// stay well below it); a page whose strips would inflate past it lies
// about its size.
constexpr std::uint64_t kMaxCompressionRatio = 4096;

// A run of the file's bytes that belongs to one part of one page: its
// directory, or one of its strips or tiles.
struct Extent {
    std::uint64_t offset = 0, bytes = 0;
    tdir_t page = 0;
    std::int64_t strile = -1;  // none for the directory
};

// The bytes the uncompressed strip or tile `s` of the current page holds:
// whole rows of the page (the last of several strips of a plane may stop at
// the page's last row or run on to a whole strip), or a whole tile.
bool rawStrileFits(TIFF* t, std::uint32_t s, std::uint64_t count) {
    if (TIFFIsTiled(t)) return count == TIFFTileSize64(t);
    std::uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || height == 0) return false;
    const std::uint64_t stripsPerPlane = (std::uint64_t{height} + rowsPerStrip - 1) / rowsPerStrip;
    const std::uint64_t first = (s % stripsPerPlane) * rowsPerStrip;
    const auto rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsPerStrip, height - first));
    const std::uint64_t need = TIFFVStripSize64(t, rows);
    return count == need || (stripsPerPlane > 1 && rows < rowsPerStrip && count > need && count <= TIFFVStripSize64(t, rowsPerStrip));
}

// Checks that the strips (or tiles) of the current page lie inside the file,
// after its header, and hold enough bytes for the page's `pageBytes`
// (uncompressed, exactly the rows they hold); adds them to `extents`.
void checkPageStorage(TIFF* t, std::uint64_t pageBytes, std::uint64_t fileSize, tdir_t page, const QString& path,
                      std::vector<Extent>& extents) {
    const std::uint64_t header = TIFFIsBigTIFF(t) ? 16 : 8;
    const std::uint32_t striles = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    const char* kind = TIFFIsTiled(t) ? "tile" : "strip";
    std::uint64_t stored = 0;
    for (std::uint32_t s = 0; s < striles; ++s) {
        const std::uint64_t offset = TIFFGetStrileOffset(t, s), count = TIFFGetStrileByteCount(t, s);
        if (offset < header || offset > fileSize || count > fileSize - offset)
            throw HostError(QStringLiteral("Cannot read TIFF file %1: page %2 has image data outside the file").arg(quoted(path)).arg(page));
        if (compression == COMPRESSION_NONE && !rawStrileFits(t, s, count))
            throw HostError(QStringLiteral("Cannot read TIFF file %1: page %2: %3 %4 holds %5 bytes, not the bytes its pixels take")
                                .arg(quoted(path)).arg(page).arg(QLatin1String(kind)).arg(s).arg(count));
        if (count > 0) extents.push_back({offset, count, page, s});
        stored += count;
    }
    const std::uint64_t ratio = compression == COMPRESSION_NONE ? 1 : kMaxCompressionRatio;
    if (stored * ratio < pageBytes)
        throw HostError(QStringLiteral("Cannot read TIFF file %1: page %2 holds %3 bytes of image data, too few for its %4 bytes")
                            .arg(quoted(path)).arg(page).arg(stored).arg(pageBytes));
}

// The pages' directories and image data share no byte: a strip or tile
// moved onto a directory or onto another strip is damaged.
void checkNoOverlap(std::vector<Extent>& extents, bool tiled, const QString& path) {
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
    auto part = [tiled](const Extent& e) {
        return e.strile < 0 ? QStringLiteral("the directory of page %1").arg(e.page)
                            : QStringLiteral("%1 %2 of page %3").arg(tiled ? QStringLiteral("tile") : QStringLiteral("strip")).arg(e.strile).arg(e.page);
    };
    for (std::size_t i = 1; i < extents.size(); ++i) {
        const Extent& a = extents[i - 1];
        const Extent& b = extents[i];
        if (b.offset < a.offset + a.bytes)
            throw HostError(QStringLiteral("Cannot read TIFF file %1: %2 overlaps %3").arg(quoted(path), part(b), part(a)));
    }
}

// The IFD at `offset` as it lies in the file: the offset of its next
// pointer and that pointer; none when it does not lie whole in the file.
struct Ifd {
    std::uint64_t nextAt = 0, next = 0;
    std::uint64_t end(TIFF* t) const { return nextAt + (TIFFIsBigTIFF(t) ? 8 : 4); }
};
std::optional<Ifd> ifdAt(TIFF* t, std::uint64_t offset, std::uint64_t fileSize) {
    const bool big = TIFFIsBigTIFF(t);
    const std::size_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, nextBytes = big ? 8 : 4;
    std::byte buf[8] = {};
    const int fd = TIFFFileno(t);
    if (offset > fileSize || fileSize - offset < countBytes || !readAllAt(fd, buf, countBytes, offset)) return std::nullopt;
    auto number = [&](std::size_t bytes) -> std::uint64_t {
        if (bytes == 2) {
            std::uint16_t v;
            std::memcpy(&v, buf, 2);
            if (TIFFIsByteSwapped(t)) TIFFSwabShort(&v);
            return v;
        }
        if (bytes == 4) {
            std::uint32_t v;
            std::memcpy(&v, buf, 4);
            if (TIFFIsByteSwapped(t)) TIFFSwabLong(&v);
            return v;
        }
        std::uint64_t v;
        std::memcpy(&v, buf, 8);
        if (TIFFIsByteSwapped(t)) TIFFSwabLong8(&v);
        return v;
    };
    const std::uint64_t entries = number(countBytes);
    if (entries > (fileSize - offset) / entryBytes) return std::nullopt;
    const std::uint64_t next = offset + countBytes + entries * entryBytes;
    if (fileSize - next < nextBytes || !readAllAt(fd, buf, nextBytes, next)) return std::nullopt;
    return Ifd{next, number(nextBytes)};
}

// libtiff ends the chain of pages quietly where an IFD's next pointer is cut
// off or points back to an earlier page: the last page's IFD (at `offset`)
// must lie whole in the file and end the chain.
bool endsChain(TIFF* t, std::uint64_t offset, std::uint64_t fileSize) {
    const auto ifd = ifdAt(t, offset, fileSize);
    return ifd && ifd->next == 0;
}

// How a page's samples lie in the result: interleaved rows (H, W, S), or,
// for separate planes, S planes of (H, W), as tifffile returns them.
struct PageGeometry {
    std::size_t planes = 1;    // strips or tiles come in this many planes
    std::size_t pixel = 0;     // bytes per pixel within a plane
    std::size_t rowBytes = 0;  // bytes per row within a plane

    PageGeometry(const PageLayout& p, std::size_t itemSize) {
        const bool separate = p.spp > 1 && p.planar == PLANARCONFIG_SEPARATE;
        planes = separate ? p.spp : 1;
        pixel = itemSize * (separate ? 1 : p.spp);
        rowBytes = std::size_t{p.width} * pixel;
    }
    std::size_t planeBytes(const PageLayout& p) const { return rowBytes * p.height; }
};

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Where the `bytes` bytes of the current page lie when its strips are stored
// uncompressed, added to `runs` (neighbouring strips, also of the page
// before, in one run). False when the page is stored otherwise (libtiff then
// decodes it).
bool rawStripRuns(TIFF* t, const PageLayout& p, std::size_t bytes, std::uint64_t fileSize, std::size_t itemSize, Runs& runs) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (compression != COMPRESSION_NONE || fillOrder != FILLORDER_MSB2LSB || TIFFIsTiled(t) || rowsPerStrip == 0) return false;
    const PageGeometry g(p, itemSize);
    const std::uint64_t stripsPerPlane = (std::uint64_t{p.height} + rowsPerStrip - 1) / rowsPerStrip;
    const tstrip_t strips = TIFFNumberOfStrips(t);
    if (strips != stripsPerPlane * g.planes) return false;
    const std::size_t first = runs.size();
    std::uint64_t placed = 0;
    for (tstrip_t s = 0; s < strips && placed < bytes; ++s) {
        const std::uint64_t firstRow = (s % stripsPerPlane) * rowsPerStrip;
        const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, p.height - firstRow);
        const std::uint64_t want = std::min<std::uint64_t>(rows * g.rowBytes, bytes - placed);
        const std::uint64_t offset = TIFFGetStrileOffset(t, s);
        if (TIFFGetStrileByteCount(t, s) < want || offset > fileSize || fileSize - offset < want) {
            runs.resize(first);
            return false;
        }
        if (!runs.empty() && runs.back().first + runs.back().second == offset) runs.back().second += want;
        else runs.emplace_back(offset, want);
        placed += want;
    }
    if (placed == bytes) return true;
    runs.resize(first);
    return false;
}

// Uncompressed strips are read straight into dst, neighbouring strips in one
// call. False when the page is stored otherwise.
bool readRawStrips(TIFF* t, const PageLayout& p, std::byte* dst, std::size_t bytes, std::uint64_t fileSize, std::size_t itemSize) {
    Runs runs;
    if (!rawStripRuns(t, p, bytes, fileSize, itemSize, runs)) return false;
    for (const auto& [offset, count] : runs) {
        if (!readAllAt(TIFFFileno(t), dst, count, offset)) return false;
        dst += count;
    }
    if (TIFFIsByteSwapped(t)) {
        const auto n = static_cast<tmsize_t>(bytes / itemSize);
        dst -= bytes;
        if (itemSize == 2) TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(dst), n);
        else if (itemSize == 4) TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t*>(dst), n);
        else if (itemSize == 8) TIFFSwabArrayOfLong8(reinterpret_cast<std::uint64_t*>(dst), n);
    }
    return true;
}

// Deflate-compressed strips and tiles decoded whole before libtiff decodes
// them: libtiff inflates only until it has the rows it asked for, and so
// never meets a stream that is damaged after them or fails its checksum.
class DeflateCheck {
public:
    explicit DeflateCheck(TIFF* t) : m_tiff(t) {
        std::uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
        m_reversed = fillOrder == FILLORDER_LSB2MSB;
        if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) {
            m_inflater = libdeflate_alloc_decompressor();
            if (!m_inflater) throw std::bad_alloc();
        }
    }
    ~DeflateCheck() { libdeflate_free_decompressor(m_inflater); }
    DeflateCheck(const DeflateCheck&) = delete;
    DeflateCheck& operator=(const DeflateCheck&) = delete;

    // Whether strip or tile `s` (stored as deflate or not) inflates whole to
    // `bytes` bytes, or to `orWhole` (a last strip stored at full height),
    // and matches its checksum.
    bool sound(std::uint32_t s, std::uint64_t bytes, std::uint64_t orWhole) {
        if (!m_inflater) return true;
        const std::uint64_t stored = TIFFGetStrileByteCount(m_tiff, s);
        m_in.resize(static_cast<std::size_t>(stored));
        const tmsize_t got = TIFFIsTiled(m_tiff) ? TIFFReadRawTile(m_tiff, s, m_in.data(), static_cast<tmsize_t>(stored))
                                                 : TIFFReadRawStrip(m_tiff, s, m_in.data(), static_cast<tmsize_t>(stored));
        if (got != static_cast<tmsize_t>(stored)) return false;
        if (m_reversed) TIFFReverseBits(m_in.data(), got);
        m_out.resize(static_cast<std::size_t>(std::max(bytes, orWhole)));
        std::size_t used = 0, made = 0;
        return libdeflate_zlib_decompress_ex(m_inflater, m_in.data(), m_in.size(), m_out.data(), m_out.size(), &used, &made) ==
                   LIBDEFLATE_SUCCESS &&
               (made == bytes || made == orWhole);
    }

private:
    TIFF* m_tiff;
    libdeflate_decompressor* m_inflater = nullptr;
    bool m_reversed = false;
    std::vector<std::uint8_t> m_in, m_out;
};

// Reads one page of `bytes` bytes into dst (strips or tiles, interleaved or
// in separate planes).
void readPage(TIFF* t, const PageLayout& p, std::byte* dst, std::size_t bytes, std::size_t itemSize, const QString& path,
              const QString& errors) {
    const PageGeometry g(p, itemSize);
    auto fail = [&](const QString& what) {
        throw HostError(QStringLiteral("Cannot read TIFF file %1: %2%3")
                            .arg(quoted(path), what, errors.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(errors)));
    };
    if (bytes != g.planeBytes(p) * g.planes) fail(QStringLiteral("the page layout is inconsistent"));
    if (!TIFFIsTiled(t)) {
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        if (rowsPerStrip == 0) fail(QStringLiteral("invalid rows per strip"));
        const std::uint64_t stripsPerPlane = (std::uint64_t{p.height} + rowsPerStrip - 1) / rowsPerStrip;
        if (TIFFNumberOfStrips(t) < stripsPerPlane * g.planes) fail(QStringLiteral("the image data is incomplete"));
        std::size_t done = 0;
        DeflateCheck deflate(t);
        for (std::uint64_t s = 0; s < stripsPerPlane * g.planes; ++s) {
            const std::uint64_t first = (s % stripsPerPlane) * rowsPerStrip;
            const std::size_t want = std::min<std::uint64_t>(rowsPerStrip, p.height - first) * g.rowBytes;
            if (!deflate.sound(static_cast<std::uint32_t>(s), want, std::uint64_t{rowsPerStrip} * g.rowBytes))
                fail(QStringLiteral("strip %1 is damaged: its compressed data does not decode whole").arg(s));
            const tmsize_t got = TIFFReadEncodedStrip(t, static_cast<tstrip_t>(s), dst + done, static_cast<tmsize_t>(want));
            if (got < 0 || static_cast<std::size_t>(got) != want) fail(QStringLiteral("strip %1 is damaged").arg(s));
            done += want;
        }
        if (done != bytes) fail(QStringLiteral("the image data is incomplete"));
        return;
    }
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    const tmsize_t tileBytes = TIFFTileSize(t);
    if (tw == 0 || th == 0 || tileBytes <= 0 || static_cast<std::size_t>(tileBytes) != std::size_t{tw} * th * g.pixel)
        fail(QStringLiteral("invalid tile layout"));
    std::vector<std::byte> tile(static_cast<std::size_t>(tileBytes));
    DeflateCheck deflate(t);
    for (std::size_t plane = 0; plane < g.planes; ++plane) {
        std::byte* out = dst + plane * g.planeBytes(p);
        for (std::uint32_t y = 0; y < p.height; y += th)
            for (std::uint32_t x = 0; x < p.width; x += tw) {
                const std::uint32_t index = TIFFComputeTile(t, x, y, 0, static_cast<std::uint16_t>(plane));
                const auto whole = static_cast<std::uint64_t>(tileBytes);
                if (!deflate.sound(index, whole, whole))
                    fail(QStringLiteral("tile %1 is damaged: its compressed data does not decode whole").arg(index));
                if (TIFFReadTile(t, tile.data(), x, y, 0, static_cast<std::uint16_t>(plane)) != tileBytes)
                    fail(QStringLiteral("a tile is damaged"));
                const std::uint32_t rows = std::min(th, p.height - y), cols = std::min(tw, p.width - x);
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(out + (std::size_t{y} + r) * g.rowBytes + std::size_t{x} * g.pixel,
                                tile.data() + std::size_t{r} * tw * g.pixel, std::size_t{cols} * g.pixel);
            }
    }
}

// Pages are handed to the part callback in runs of at least this size: a
// callback that shares its part out over the cores would spend more on
// waking them than on a single page.
constexpr std::size_t kHandBytes = std::size_t{8} << 20;

}  // namespace

StackImage fileio::readStackImageInProcess(const QString& path, const ProgressCallback& progress_callback,
                                           const PartCallback& part_read, StoredRuns* located) {
    requireFile(path);
    QString errors;
    TiffPtr t = openTiff(path, "rm", &errors);
    if (!t) throw HostError(QStringLiteral("Cannot read TIFF file %1: %2").arg(quoted(path), errors.isEmpty() ? QStringLiteral("not a TIFF file") : errors));

    const PageLayout first = pageLayout(t.get());
    const std::uint64_t fileSize = static_cast<std::uint64_t>(QFileInfo(path).size());
    const std::uint64_t firstPageBytes = (std::uint64_t{first.width} * first.height * first.spp * first.bits + 7) / 8;
    tdir_t pages = 0;
    std::uint64_t lastPage = 0;
    std::vector<Extent> extents;
    do {
        if (++pages > kMaxPages) throw ValueError(QStringLiteral("TIFF file %1 has too many pages").arg(quoted(path)));
        if (!(pageLayout(t.get()) == first))
            throw ValueError(QStringLiteral("TIFF file %1: page %2 differs in size or sample layout from the first page")
                                 .arg(quoted(path)).arg(pages));
        checkPageStorage(t.get(), firstPageBytes, fileSize, pages, path, extents);
        lastPage = TIFFCurrentDirOffset(t.get());
        if (const auto ifd = ifdAt(t.get(), lastPage, fileSize)) extents.push_back({lastPage, ifd->end(t.get()) - lastPage, pages});
    } while (TIFFReadDirectory(t.get()));
    if (!errors.isEmpty()) throw HostError(QStringLiteral("Cannot read TIFF file %1: %2").arg(quoted(path), errors));
    if (!endsChain(t.get(), lastPage, fileSize))
        throw HostError(QStringLiteral("Cannot read TIFF file %1: the chain of pages is damaged after page %2").arg(quoted(path)).arg(pages));
    checkNoOverlap(extents, TIFFIsTiled(t.get()), path);
    if (!TIFFSetDirectory(t.get(), 0)) throw HostError(QStringLiteral("Cannot read TIFF file %1: %2").arg(quoted(path), errors));
    // A chain cut short by a zeroed next pointer still ends cleanly; the
    // page count the pages declare tells.
    std::uint16_t pageNumber = 0, declaredPages = 0;
    if (TIFFGetField(t.get(), TIFFTAG_PAGENUMBER, &pageNumber, &declaredPages) && declaredPages > 0 &&
        declaredPages != std::min<tdir_t>(pages, 0xFFFF))
        throw HostError(QStringLiteral("Cannot read TIFF file %1: its pages declare %2 pages, the file holds %3")
                            .arg(quoted(path)).arg(declaredPages).arg(pages));

    const auto dtype = sampleType(first);
    if (!dtype)
        throw ValueError(QStringLiteral("TIFF file %1: unsupported samples (%2 bits, format %3)")
                             .arg(quoted(path)).arg(first.bits).arg(first.format));
    if (first.width == 0 || first.height == 0 || first.spp == 0)
        throw ValueError(QStringLiteral("TIFF file %1 has an empty image").arg(quoted(path)));
    if (first.spp > 1 && first.planar != PLANARCONFIG_CONTIG && first.planar != PLANARCONFIG_SEPARATE)
        throw ValueError(QStringLiteral("TIFF file %1: unknown planar configuration %2").arg(quoted(path)).arg(first.planar));
    const bool separate = first.spp > 1 && first.planar == PLANARCONFIG_SEPARATE;

    Shape shape;
    if (pages > 1) shape.push_back(pages);
    if (separate) shape.push_back(first.spp);
    shape.push_back(first.height);
    shape.push_back(first.width);
    if (first.spp > 1 && !separate) shape.push_back(first.spp);
    checkArrayBytes(shape, dtypeSize(*dtype), path);

    StackImage out;
    out.pages = pages;
    out.info.insert(QStringLiteral("bits_per_sample"), static_cast<std::int64_t>(first.bits));
    out.info.insert(QStringLiteral("sample_format"), static_cast<std::int64_t>(first.format));
    out.info.insert(QStringLiteral("samples_per_pixel"), static_cast<std::int64_t>(first.spp));
    out.info.insert(QStringLiteral("photometric"), static_cast<std::int64_t>(first.photometric));
    out.info.insert(QStringLiteral("planar_configuration"), static_cast<std::int64_t>(first.planar));
    const std::size_t pageBytes = std::size_t{first.width} * first.height * first.spp * dtypeSize(*dtype);
    if (located && !TIFFIsByteSwapped(t.get())) {
        StoredRuns where{*dtype, shape, {}};
        bool raw = true;
        for (tdir_t i = 0; i < pages && raw; ++i) {
            if (i > 0 && !TIFFReadDirectory(t.get()))
                throw HostError(QStringLiteral("Cannot read TIFF file %1: page %2 is damaged").arg(quoted(path)).arg(i + 1));
            raw = rawStripRuns(t.get(), first, pageBytes, fileSize, dtypeSize(*dtype), where.runs);
        }
        if (raw) {
            *located = std::move(where);
            return out;
        }
        if (!TIFFSetDirectory(t.get(), 0)) throw HostError(QStringLiteral("Cannot read TIFF file %1: %2").arg(quoted(path), errors));
    }
    ArrayBuilder b(*dtype, shape, Buffer::Uninitialized{});
    auto* dst = static_cast<std::byte*>(b.raw());
    const bool handPages = part_read && shape.size() == 3 && first.spp == 1;
    OverlappedSteps handOff;
    tdir_t handedFrom = 0;
    for (tdir_t i = 0; i < pages; ++i) {
        if (i > 0 && !TIFFReadDirectory(t.get()))
            throw HostError(QStringLiteral("Cannot read TIFF file %1: page %2 is damaged").arg(quoted(path)).arg(i + 1));
        if (!readRawStrips(t.get(), first, dst + std::size_t{i} * pageBytes, pageBytes, fileSize, dtypeSize(*dtype)))
            readPage(t.get(), first, dst + std::size_t{i} * pageBytes, pageBytes, dtypeSize(*dtype), path, errors);
        if (!errors.isEmpty())
            throw HostError(QStringLiteral("Cannot read TIFF file %1: page %2: %3").arg(quoted(path)).arg(i + 1).arg(errors));
        if (handPages && ((i + 1 - handedFrom) * pageBytes >= kHandBytes || i + 1 == pages)) {
            handOff.run([&part_read, run = borrowedArray(dst + std::size_t{handedFrom} * pageBytes, *dtype,
                                                         {static_cast<std::int64_t>(i + 1 - handedFrom), first.height, first.width})] {
                part_read(*run, 0);
            });
            handedFrom = i + 1;
        }
        report(progress_callback, static_cast<int>((std::int64_t{i} + 1) * 100 / pages),
               QStringLiteral("Reading page %1 of %2").arg(i + 1).arg(pages));
    }
    handOff.finish();
    out.image = std::move(b).finish();
    return out;
}

void FileIO::write_stack_image_file(const QString& path, const ArrayPtr& image) {
    if (!image) throw ValueError(QStringLiteral("no image to save"));
    const bool colour = image->ndim() == 4 && image->dim(3) == 3;
    if (image->ndim() != 2 && image->ndim() != 3 && !colour)
        throw ValueError(QStringLiteral("a TIFF stack needs a 2-D or 3-D array or a 4-D RGB one, not %1")
                             .arg(image->shapeText()));
    if (image->dtype() == DType::Bool) throw ValueError(QStringLiteral("boolean images cannot be saved as TIFF"));
    if (image->size() == 0) throw ValueError(QStringLiteral("cannot save an empty image"));
    const auto a = image->ndim() == 2 ? image->reshape({1, image->dim(0), image->dim(1)})->contiguous() : image->contiguous();
    if (a->dim(1) > 0xFFFFFFFF || a->dim(2) > 0xFFFFFFFF) throw ValueError(QStringLiteral("image too large for TIFF"));
    const std::uint16_t spp = colour ? 3 : 1;
    AtomicTarget target(path);
    QString errors;
    const std::int64_t pageBytes = a->dim(1) * a->dim(2) * spp * static_cast<std::int64_t>(a->itemSize());
    const bool big = pageBytes * a->dim(0) > (std::int64_t{1} << 31) * 3 / 2;
    {
        TiffPtr t = openTiff(target.tempPath(), big ? "w8" : "w", &errors);
        if (!t) throw HostError(cannotWrite(path, errors));
        const DType d = a->dtype();
        const std::uint16_t format = isFloating(d) ? SAMPLEFORMAT_IEEEFP
                                     : (d == DType::Int8 || d == DType::Int16 || d == DType::Int32 || d == DType::Int64) ? SAMPLEFORMAT_INT
                                                                                                                          : SAMPLEFORMAT_UINT;
        const auto* src = a->origin<std::byte>();
        const std::uint32_t rows = static_cast<std::uint32_t>(a->dim(1));
        const std::size_t rowBytes = static_cast<std::size_t>(a->dim(2)) * spp * a->itemSize();
        const std::uint32_t rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(1, (std::size_t{1} << 16) / std::max<std::size_t>(rowBytes, 1)));
        for (std::int64_t f = 0; f < a->dim(0); ++f) {
            TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(a->dim(2)));
            TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, rows);
            TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(a->itemSize() * 8));
            TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, format);
            TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, spp);
            TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            if (a->dim(0) > 1) {
                TIFFSetField(t.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
                TIFFSetField(t.get(), TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(std::min<std::int64_t>(f, 0xFFFF)),
                             static_cast<std::uint16_t>(std::min<std::int64_t>(a->dim(0), 0xFFFF)));
            }
            const auto* page = src + f * pageBytes;
            for (std::uint32_t s = 0, r = 0; r < rows; ++s, r += rowsPerStrip) {
                const std::uint32_t n = std::min(rowsPerStrip, rows - r);
                if (TIFFWriteEncodedStrip(t.get(), s, const_cast<std::byte*>(page + std::size_t{r} * rowBytes),
                                          static_cast<tmsize_t>(n * rowBytes)) < 0)
                    throw HostError(cannotWrite(path, errors));
            }
            if (!TIFFWriteDirectory(t.get()))
                throw HostError(cannotWrite(path, errors));
        }
        // Closing the file reports nothing: whatever is still buffered goes out here.
        if (!TIFFFlush(t.get())) throw HostError(cannotWrite(path, errors));
    }
    if (!errors.isEmpty()) throw HostError(cannotWrite(path, errors));
    target.commit();
}

}  // namespace qorvex
