// TIFF files that lie about their pages: each is refused, never read as a
// partial or misplaced stack.

#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/file_decoders.h"

#include <QFile>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace qorvex;
using fileio_test::ramp;

namespace {

// A little-endian classic TIFF as written by FileIO, with the positions of
// its directories (IFDs) and their entries.
class TiffBytes {
public:
    explicit TiffBytes(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    QByteArray& bytes() { return m_bytes; }

    // Copies the bytes out, as a field may lie at an unaligned offset. The value comes out right
    // on a little-endian host, and at + 4 must lie within the file.
    std::uint32_t u32(qsizetype at) const {
        std::uint32_t v = 0;
        std::memcpy(&v, m_bytes.constData() + at, 4);
        return v;
    }
    std::uint16_t u16(qsizetype at) const {
        std::uint16_t v = 0;
        std::memcpy(&v, m_bytes.constData() + at, 2);
        return v;
    }
    void put32(qsizetype at, std::uint32_t v) { std::memcpy(m_bytes.data() + at, &v, 4); }

    // Offset of the IFD of page `page` (0-based).
    std::uint32_t ifd(int page) const {
        // The header holds the first IFD's offset at byte 4; each further page is found through
        // the pointer that ends the one before. Once a pointer is damaged, the pages behind it can
        // no longer be reached this way.
        std::uint32_t at = u32(4);
        for (int k = 0; k < page; ++k) at = u32(nextPointer(at));
        return at;
    }
    // An IFD is a 2-byte count, 12 bytes for each entry, then the next pointer: at offset 8 with
    // 10 entries, the pointer lies at 8 + 2 + 120 = 130.
    qsizetype nextPointer(std::uint32_t ifdOffset) const { return ifdOffset + 2 + 12 * qsizetype{u16(ifdOffset)}; }
    // Position of the value field of the entry `tag` in the IFD at `ifdOffset`.
    qsizetype valueOf(std::uint32_t ifdOffset, std::uint16_t tag) const {
        // An entry holds tag (2 bytes), type (2), count (4) and value (4), so the value starts 8
        // bytes in.
        for (qsizetype e = ifdOffset + 2; e < nextPointer(ifdOffset); e += 12)
            if (u16(e) == tag) return e + 8;
        return -1;
    }

    // Value `k` of the SHORT or LONG entry `tag` in the IFD at `ifdOffset`,
    // held in the entry or where it points.
    std::uint32_t value(std::uint32_t ifdOffset, std::uint16_t tag, std::uint32_t k) const {
        const qsizetype at = valueOf(ifdOffset, tag);
        // Counted back from the value field: the type is 6 bytes before it, the count 4. Type 3 is
        // SHORT, and anything else is taken as LONG.
        const bool isShort = u16(at - 6) == 3;
        const std::uint32_t count = u32(at - 4);
        // Values that fit in 4 bytes sit in the entry itself. Two SHORTs do; 4 LONG strip offsets
        // take 16 bytes, so the field holds their position instead.
        const qsizetype values = count * (isShort ? 2 : 4) <= 4 ? at : u32(at);
        return isShort ? u16(values + 2 * k) : u32(values + 4 * k);
    }

private:
    QByteArray m_bytes;
};

class TiffDamageTest : public fileio_test::ScratchTest {
protected:
    TiffBytes writeStack(int pages) {
        const QString path = file(QStringLiteral("clean.tif"));
        FileIO::write_stack_image_file(path, ramp<std::uint16_t>({pages, 16, 12}));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return TiffBytes(f.readAll());
    }
    // Reuses one path, truncating what was there. The file is closed, and so flushed, when f goes
    // out of scope, before the caller can read it.
    QString save(const QByteArray& bytes) {
        const QString path = file(QStringLiteral("damaged.tif"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
};

struct Damage {
    const char* name;
    int pages;
    std::function<void(TiffBytes&)> apply;
};

TEST_F(TiffDamageTest, LyingFilesAreRefused) {
    // Tag 273 holds the strip offset, 256 the width, 262 the photometric. Writing 273 moves the
    // strip because a page with one strip keeps the offset in the entry. The photometric tag goes
    // missing by renumbering: the bytes 07 01 make it 263, the next number up, so the entry's
    // place in the order still fits.
    const Damage cases[] = {
        {"cut inside the third page's next pointer", 6,
         [](TiffBytes& t) { t.bytes().truncate(t.nextPointer(t.ifd(2)) + 2); }},
        {"first strip at offset 0", 3, [](TiffBytes& t) { t.put32(t.valueOf(t.ifd(0), 273), 0); }},
        {"strip past the end of the file", 3,
         [](TiffBytes& t) { t.put32(t.valueOf(t.ifd(1), 273), static_cast<std::uint32_t>(t.bytes().size()) - 10); }},
        {"first page's next pointer loops to itself", 5, [](TiffBytes& t) { t.put32(t.nextPointer(t.ifd(0)), t.ifd(0)); }},
        {"last page's next pointer loops to the first", 5, [](TiffBytes& t) { t.put32(t.nextPointer(t.ifd(4)), t.ifd(0)); }},
        {"second page's next pointer zeroed", 3, [](TiffBytes& t) { t.put32(t.nextPointer(t.ifd(1)), 0); }},
        {"next pointer past the end of the file", 4,
         [](TiffBytes& t) { t.put32(t.nextPointer(t.ifd(3)), static_cast<std::uint32_t>(t.bytes().size()) + 100); }},
        {"tags out of order (a libtiff warning)", 2,
         [](TiffBytes& t) {
             // Swaps the first two 12-byte entries of the second page; the first is copied out
             // before it is overwritten.
             const qsizetype first = t.ifd(1) + 2;
             const QByteArray entry = t.bytes().mid(first, 12);
             t.bytes().replace(first, 12, t.bytes().mid(first + 12, 12));
             t.bytes().replace(first + 12, 12, entry);
         }},
        {"photometric tag missing", 2,
         [](TiffBytes& t) { std::memcpy(t.bytes().data() + t.valueOf(t.ifd(1), 262) - 8, "\x07\x01", 2); }},
        {"ImageWidth shrunk to 1 on every page (strips hold more than their rows)", 3,
         [](TiffBytes& t) {
             for (int page = 0; page < 3; ++page) t.put32(t.valueOf(t.ifd(page), 256), 1);
         }},
        {"second page's strip moved onto the first page's strip", 3,
         [](TiffBytes& t) { t.put32(t.valueOf(t.ifd(1), 273), t.u32(t.valueOf(t.ifd(0), 273))); }},
        {"second page's strip moved onto the first page's directory", 3,
         [](TiffBytes& t) { t.put32(t.valueOf(t.ifd(1), 273), t.ifd(0)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytes t = writeStack(c.pages);
        // The clean copy must read first, so that a refusal afterwards comes from the damage
        // alone.
        ASSERT_EQ(FileIO::read_stack_image_file(save(t.bytes())).pages, c.pages);
        c.apply(t);
        const QString path = save(t.bytes());
        try {
            const auto stack = FileIO::read_stack_image_file(path);
            ADD_FAILURE() << "read as " << stack.image->shapeText().toStdString();
        } catch (const HostError& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.what();
        }
    }
}

// Deflate-compressed strips or tiles with their compressed bytes damaged
// (bits flipped one at a time, a run of 0xFF): each variant is refused, or
// reads as the clean file where the damage changed nothing it decodes.
TEST_F(TiffDamageTest, DamagedDeflateStripsAndTilesAreRefused) {
    constexpr std::uint32_t kWidth = 48, kHeight = 32, kPages = 2;
    std::vector<float> pixels(std::size_t{kWidth} * kHeight * kPages);
    // A sine compresses badly, which leaves enough compressed bytes to damage; the check on count
    // relies on it.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.37) * 1000.0);
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "strips");
        const QString clean = file(QStringLiteral("deflate.tif"));
        {
            // Mode w writes a classic TIFF in the host's byte order, which TiffBytes can read on a
            // little-endian host.
            TIFF* t = TIFFOpen(QFile::encodeName(clean).constData(), "w");
            ASSERT_NE(t, nullptr);
            for (std::uint32_t page = 0; page < kPages; ++page) {
                // Set anew for each page, as TIFFWriteDirectory ends the page and starts the next
                // with default fields.
                TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
                TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
                TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
                TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
                const float* plane = pixels.data() + std::size_t{page} * kWidth * kHeight;
                if (tiled) {
                    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
                    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
                    std::vector<float> tile(16 * 16);
                    for (std::uint32_t y = 0; y < kHeight; y += 16)
                        for (std::uint32_t x = 0; x < kWidth; x += 16) {
                            // Gathers the tile row by row from the plane: the tile at x = 16, y =
                            // 16 starts at float 16 x 48 + 16 = 784. Width and height are
                            // multiples of 16, so no tile reaches past the page.
                            for (std::uint32_t r = 0; r < 16; ++r)
                                std::memcpy(&tile[r * 16], plane + (y + r) * kWidth + x, 16 * sizeof(float));
                            ASSERT_GT(TIFFWriteTile(t, tile.data(), x, y, 0, 0), 0);
                        }
                } else {
                    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
                    for (std::uint32_t s = 0; s < kHeight / 8; ++s)
                        ASSERT_GT(TIFFWriteEncodedStrip(t, s, const_cast<float*>(plane + s * 8 * kWidth), 8 * kWidth * sizeof(float)), 0);
                }
                ASSERT_TRUE(TIFFWriteDirectory(t));
            }
            TIFFClose(t);
        }
        const auto expected = FileIO::read_stack_image_file(clean).image->toVector<float>();
        ASSERT_EQ(expected, pixels);
        // The second strip or tile of the second page.
        TiffBytes bytes(fileio_test::bytesOf(clean));
        const std::uint32_t ifd = bytes.ifd(1);
        // Tags 324 and 325 hold tile offsets and byte counts, 273 and 279 those of strips; index 1
        // is the second.
        const std::uint32_t at = bytes.value(ifd, tiled ? 324 : 273, 1), count = bytes.value(ifd, tiled ? 325 : 279, 1);
        ASSERT_GT(count, 600u);
        ASSERT_LE(at + count, bytes.bytes().size());
        std::vector<QByteArray> variants;
        // Starts behind the 2-byte zlib header. Steps of 3 take k % 8 through 2, 5, 0, 3, 6, 1, 4,
        // 7, so each bit position of a byte is flipped in turn.
        for (std::uint32_t k = 2; k < count; k += 3) {
            QByteArray v = bytes.bytes();
            v[at + k] = static_cast<char>(v[at + k] ^ (1 << (k % 8)));
            variants.push_back(v);
        }
        QByteArray run = bytes.bytes();
        run.replace(at + count / 4, 512, QByteArray(512, '\xFF'));
        variants.push_back(run);
        // The variants are decoded as the reader process decodes them (a
        // reader apiece would take minutes); the last goes the whole way.
        int refused = 0;
        // Collected rather than failed at once, so that one message names each variant read as
        // other data.
        QStringList wrong;
        for (std::size_t i = 0; i < variants.size(); ++i) {
            const QString path = save(variants[i]);
            try {
                const StackImage read =
                    i + 1 == variants.size() ? FileIO::read_stack_image_file(path) : fileio::readStackImageInProcess(path);
                // Variant i flipped the byte at k = 2 + 3 x i, so i = 4 is reported as +14.
                if (read.image->toVector<float>() != expected)
                    wrong << (i + 1 == variants.size() ? QStringLiteral("0xFF run") : QStringLiteral("bit at +%1").arg(2 + 3 * i));
            } catch (const HostError& e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("does not decode whole")) || e.message().contains(QStringLiteral("Decod")))
                    << e.what();
                ++refused;
            }
        }
        EXPECT_TRUE(wrong.isEmpty()) << "read as other data: " << wrong.join(QStringLiteral(", ")).toStdString();
        // Some flips may decode to the same data, so not all need be refused: 201 variants would
        // give 201 x 9 / 10 = 180, and at least 181 refusals.
        EXPECT_GT(refused, static_cast<int>(variants.size()) * 9 / 10);
    }
}

// A page declaring far more pixels than its strips could hold, even
// compressed, is refused before the stack is allocated.
TEST_F(TiffDamageTest, PagesLargerThanTheirDataAreRefused) {
    TiffBytes t = writeStack(2);
    for (int page = 0; page < 2; ++page) {
        // 60,000 fits in 16 bits, so the write suits a SHORT or a LONG field. A page then claims
        // 60,000 x 60,000 x 2 bytes = 7.2 GB against 16 x 12 x 2 = 384 bytes of data.
        t.put32(t.valueOf(t.ifd(page), 256), 60000);  // ImageWidth
        t.put32(t.valueOf(t.ifd(page), 257), 60000);  // ImageLength
    }
    EXPECT_THROW(FileIO::read_stack_image_file(save(t.bytes())), HostError);
}

}  // namespace

namespace {

// libtiff warns about tags it does not know (ImageJ's metadata, for one):
// they are kept as they are, not taken for damage.
TEST_F(TiffDamageTest, PrivateTagsAreNoDamage) {
    const QString path = file(QStringLiteral("imagej.tif"));
    const auto out = fileio_test::runPython(QStringLiteral("tifffile"), QStringLiteral(
        "import numpy as np, tifffile\n"
        "a = (np.arange(3 * 16 * 12) % 200).astype(np.uint16).reshape(3, 16, 12)\n"
        "tifffile.imwrite(r'%1', a, imagej=True, metadata={'spacing': 3.5, 'unit': 'um'}, extratags=[(65000, 's', 0, 'private', True)])\n"
        "print('ok')").arg(path));
    if (!out) GTEST_SKIP() << "python3-tifffile is not installed";
    // Printed only if the write went through, so the read below has a file to judge.
    ASSERT_EQ(*out, QStringLiteral("ok"));
    EXPECT_EQ(FileIO::read_stack_image_file(path).image->shape(), (Shape{3, 16, 12}));
}

}  // namespace
