// TIFF files that lie about their pages: each is refused, never read as a
// partial or misplaced stack.

#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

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
        std::uint32_t at = u32(4);
        for (int k = 0; k < page; ++k) at = u32(nextPointer(at));
        return at;
    }
    qsizetype nextPointer(std::uint32_t ifdOffset) const { return ifdOffset + 2 + 12 * qsizetype{u16(ifdOffset)}; }
    // Position of the value field of the entry `tag` in the IFD at `ifdOffset`.
    qsizetype valueOf(std::uint32_t ifdOffset, std::uint16_t tag) const {
        for (qsizetype e = ifdOffset + 2; e < nextPointer(ifdOffset); e += 12)
            if (u16(e) == tag) return e + 8;
        return -1;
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
             const qsizetype first = t.ifd(1) + 2;
             const QByteArray entry = t.bytes().mid(first, 12);
             t.bytes().replace(first, 12, t.bytes().mid(first + 12, 12));
             t.bytes().replace(first + 12, 12, entry);
         }},
        {"photometric tag missing", 2,
         [](TiffBytes& t) { std::memcpy(t.bytes().data() + t.valueOf(t.ifd(1), 262) - 8, "\x07\x01", 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytes t = writeStack(c.pages);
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

// A page declaring far more pixels than its strips could hold, even
// compressed, is refused before the stack is allocated.
TEST_F(TiffDamageTest, PagesLargerThanTheirDataAreRefused) {
    TiffBytes t = writeStack(2);
    for (int page = 0; page < 2; ++page) {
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
    ASSERT_EQ(*out, QStringLiteral("ok"));
    EXPECT_EQ(FileIO::read_stack_image_file(path).image->shape(), (Shape{3, 16, 12}));
}

}  // namespace
