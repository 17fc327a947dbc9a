// MAT v5 files: the whole file checked before matio reads it; plain numeric
// arrays read straight from the file.

#include "qorvex/utils/fileio_mat5.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/mat5_pieces.h"
#include "qorvex/utils/overlapped_steps.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace qorvex::fileio {

namespace {

enum : std::uint32_t {
    miINT8 = 1, miUINT8, miINT16, miUINT16, miINT32, miUINT32, miSINGLE, miDOUBLE = 9, miINT64 = 12, miUINT64,
    miMATRIX, miCOMPRESSED, miUTF8, miUTF16, miUTF32
};

constexpr int kMaxDepth = 64;
constexpr int kMaxRank = 32;
constexpr std::uint64_t kMaxNameBytes = 4096;
constexpr std::int64_t kMaxItems = std::int64_t{1} << 22;  // cells and struct elements per file
constexpr std::size_t kHeaderBytes = 128;
constexpr std::uint64_t kSlabBytes = std::uint64_t{32} << 20;
// Enough inflated bytes for any array's flags, dimensions, name and the tag
// of its data.
constexpr std::size_t kInflatedHeaderBytes = 8 + 16 + 8 + kMaxRank * 4 + 8 + kMaxNameBytes + 8;

// Numeric storage types: the element type, none for others.
std::optional<DType> storedType(std::uint32_t t) {
    switch (t) {
    case miINT8: return DType::Int8;
    case miUINT8: return DType::UInt8;
    case miINT16: return DType::Int16;
    case miUINT16: return DType::UInt16;
    case miINT32: return DType::Int32;
    case miUINT32: return DType::UInt32;
    case miSINGLE: return DType::Float32;
    case miDOUBLE: return DType::Float64;
    case miINT64: return DType::Int64;
    case miUINT64: return DType::UInt64;
    default: return std::nullopt;
    }
}

std::size_t charUnit(std::uint32_t t) {
    switch (t) {
    case miUTF8: return 1;
    case miUTF16: return 2;
    case miUTF32: return 4;
    default: {
        const auto d = storedType(t);
        return d ? dtypeSize(*d) : 0;
    }
    }
}

// A fault inside one variable; the caller adds the file and variable names.
// `cut`: the bytes at hand end before the part that was read.
struct Damaged {
    QString what;
    bool cut = false;
    QString where{};  // the field or cell inside the variable, as in "curve.flip"
};

// The bytes an element is parsed from: the file, or an inflated buffer.
class Source {
public:
    Source(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    Source(const std::uint8_t* data, std::uint64_t size) : m_data(data), m_size(size) {}
    std::uint64_t size() const { return m_size; }
    const std::uint8_t* memory() const { return m_data; }
    void get(std::uint64_t offset, void* dst, std::size_t n) const {
        if (offset > m_size || m_size - offset < n) throw Damaged{QStringLiteral("is cut short"), true};
        if (m_data) std::memcpy(dst, m_data + offset, n);
        else if (!readAllAt(m_fd, dst, n, offset)) throw Damaged{QStringLiteral("cannot be read")};
    }

private:
    int m_fd = -1;
    const std::uint8_t* m_data = nullptr;
    std::uint64_t m_size = 0;
};

struct Tag {
    std::uint32_t type = 0;
    std::uint64_t bytes = 0;
    std::uint64_t data = 0;  // offset of the data
    std::uint64_t next = 0;  // offset of the following element
    bool small = false;      // type, size and data packed into 8 bytes
    // Where the element's own bytes end: a small element with its whole tag.
    std::uint64_t end() const { return small ? data + 4 : data + bytes; }
};

// A malloc'd byte buffer that grows as inflated bytes arrive.
struct Inflated {
    std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t capacity = 0;
    Inflated() = default;
    Inflated(const Inflated&) = delete;
    Inflated& operator=(const Inflated&) = delete;
    ~Inflated() { std::free(data); }
};

// The inflated bytes of one compressed element (a zlib stream of `bytes`
// bytes at `offset` of the file), read in order: straight into the caller's
// memory, never more than asked for.
class InflateStream {
public:
    InflateStream(int fd, std::uint64_t offset, std::uint64_t bytes) : m_fd(fd), m_offset(offset), m_bytes(bytes) {
        if (inflateInit(&m_zs) != Z_OK) throw Damaged{QStringLiteral("cannot be decompressed")};
    }
    ~InflateStream() { inflateEnd(&m_zs); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Up to `n` more inflated bytes into `dst`: fewer only where the stream
    // ends (or the file's part of it does). Damaged for corrupt data, once
    // the bytes inflated before it have been returned.
    std::uint64_t read(void* dst, std::uint64_t n) {
        check();
        auto* out = static_cast<std::uint8_t*>(dst);
        std::uint64_t done = 0;
        while (done < n && !m_end) {
            if (m_zs.avail_in == 0 && !refill()) break;
            const std::uint64_t room = std::min<std::uint64_t>(n - done, std::numeric_limits<uInt>::max());
            m_zs.next_out = out + done;
            m_zs.avail_out = static_cast<uInt>(room);
            const uInt before = m_zs.avail_in;
            const int rc = inflate(&m_zs, Z_NO_FLUSH);
            const std::uint64_t got = room - m_zs.avail_out;
            done += got;
            if (rc == Z_STREAM_END) m_end = true;
            else if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR ||
                     (got == 0 && m_zs.avail_in == before && m_zs.avail_in > 0)) {
                m_fault = m_zs.msg ? QStringLiteral("has damaged compressed data (%1)").arg(QString::fromUtf8(m_zs.msg))
                                   : QStringLiteral("has damaged compressed data");
                break;
            }
        }
        if (done == 0) check();
        return done;
    }

    // Appends up to `n` more inflated bytes to `out`, which grows only as
    // bytes arrive.
    void append(Inflated& out, std::uint64_t n) {
        const std::uint64_t limit = out.size + n;
        while (out.size < limit && !m_end) {
            if (out.size == out.capacity) {
                const std::uint64_t capacity = std::min(limit, std::max<std::uint64_t>(std::uint64_t{1} << 16, out.capacity * 2));
                auto* grown = static_cast<std::uint8_t*>(std::realloc(out.data, capacity));
                if (!grown) throw std::bad_alloc();
                out.data = grown;
                out.capacity = capacity;
            }
            const std::uint64_t got = read(out.data + out.size, out.capacity - out.size);
            out.size += got;
            if (got == 0) break;
        }
    }

    // Skips `n` inflated bytes; false when the stream ends first.
    bool skip(std::uint64_t n) {
        std::uint8_t scratch[4096];
        while (n > 0) {
            const std::uint64_t got = read(scratch, std::min<std::uint64_t>(n, sizeof scratch));
            if (got == 0) return false;
            n -= got;
        }
        return true;
    }

    bool ended() const { return m_end || (m_consumed == m_bytes && m_zs.avail_in == 0); }

    // Damaged when the stream was found corrupt.
    void check() const {
        if (!m_fault.isEmpty()) throw Damaged{m_fault};
    }

    // Inflates the rest of the stream into nothing: it must end (zlib then
    // has matched its Adler-32 against every byte it held) within `total`
    // inflated bytes from its start.
    void finish(std::uint64_t total) {
        std::uint8_t scratch[1 << 14];
        while (!m_end) {
            if (m_zs.total_out > total) break;
            const std::uint64_t room = total - m_zs.total_out;
            if (read(scratch, std::min<std::uint64_t>(sizeof scratch, room + 1)) == 0) break;
        }
        if (m_zs.total_out > total)
            throw Damaged{QStringLiteral("inflates to more than the %1 bytes its element declares").arg(total)};
        if (!m_end) throw Damaged{QStringLiteral("has compressed data that never reaches its end")};
    }

private:
    bool refill() {
        if (m_consumed == m_bytes) return false;
        // Small reads first: a header needs only the stream's start.
        const std::uint64_t chunk = std::min<std::uint64_t>(m_bytes - m_consumed, m_chunk);
        m_chunk = std::min<std::uint64_t>(m_chunk * 4, std::uint64_t{4} << 20);
        if (m_in.size() < chunk) m_in.resize(static_cast<std::size_t>(chunk));
        if (!readAllAt(m_fd, m_in.data(), static_cast<std::size_t>(chunk), m_offset + m_consumed))
            throw Damaged{QStringLiteral("cannot be read")};
        m_consumed += chunk;
        m_zs.next_in = m_in.data();
        m_zs.avail_in = static_cast<uInt>(chunk);
        return true;
    }

    int m_fd;
    std::uint64_t m_offset, m_bytes;
    std::uint64_t m_consumed = 0;
    std::uint64_t m_chunk = std::uint64_t{1} << 14;
    std::vector<std::uint8_t> m_in;
    z_stream m_zs{};
    bool m_end = false;
    QString m_fault;  // what was found corrupt
};

// Walks the parts of one miMATRIX element, checking every extent.
class Parser {
public:
    Parser(const Source& src, bool swap, std::int64_t& items) : m_src(src), m_swap(swap), m_items(items) {}

    std::uint32_t u32(const std::uint8_t* p) const {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return m_swap ? __builtin_bswap32(v) : v;
    }

    // The tag at `offset`; its data must lie before `end` unless `loose`.
    Tag tag(std::uint64_t offset, std::uint64_t end, bool loose = false) const {
        if (offset > end || end - offset < 8) throw Damaged{QStringLiteral("is cut short (an element tag is missing)"), true};
        std::uint8_t b[8];
        m_src.get(offset, b, 8);
        const std::uint32_t w0 = u32(b), w1 = u32(b + 4);
        if (w0 >> 16) {  // small element: type and size in one word, data in the next
            if ((w0 >> 16) > 4) throw Damaged{QStringLiteral("has a malformed element")};
            return {w0 & 0xFFFF, w0 >> 16, offset + 4, offset + 8, true};
        }
        if (end - offset - 8 < w1 && !loose)
            throw Damaged{QStringLiteral("is cut short: an element of %1 bytes at byte %2 reaches past the %3 bytes that hold it")
                              .arg(w1).arg(offset + 8).arg(end - offset - 8),
                          true};
        const std::uint64_t next = offset + 8 + ((std::uint64_t{w1} + 7) & ~std::uint64_t{7});
        return {w0, w1, offset + 8, std::min(next, end)};
    }

    // The name of the array element at `offset`, read as far as its header
    // allows; empty when it cannot be read.
    // With `anyType`, an element whose type is damaged is read as an array.
    QString nameOf(std::uint64_t offset, std::uint64_t end, bool anyType = false) const {
        try {
            const Tag t = tag(offset, end, true);
            if (t.type != miMATRIX && !anyType) return {};
            const Tag flags = tag(t.data, end, true);
            std::uint8_t fb[4];
            m_src.get(flags.data, fb, 4);
            const Tag dims = tag(flags.next, end, true);
            if ((u32(fb) & 0xFF) == static_cast<std::uint32_t>(Mat5Class::Opaque)) return text(dims);
            return text(tag(dims.next, end, true));
        } catch (const Damaged&) {
            return {};
        }
    }

    // Parses the array element at `offset` (data before `end`). With
    // `headerOnly`, stops after the tag of a numeric array's data; with
    // `looseSize`, the element may declare more bytes than `end` leaves.
    Mat5Variable matrix(std::uint64_t offset, std::uint64_t end, int depth, bool headerOnly = false, bool looseSize = false) {
        if (depth > kMaxDepth) throw Damaged{QStringLiteral("is nested too deeply")};
        // Reading only the header, the element may reach past what is at hand.
        const Tag t = tag(offset, end, headerOnly || looseSize);
        if (t.type != miMATRIX) throw Damaged{QStringLiteral("holds an element of type %1 where an array belongs").arg(t.type)};
        Mat5Variable v;
        v.offset = offset;
        v.bytes = t.bytes;
        if (t.bytes == 0) {  // an empty placeholder, read as a 0x0 double; never a variable of its own
            if (depth == 0) throw Damaged{QStringLiteral("is an empty element without a name")};
            v.shape = {0, 0};
            return v;
        }
        const std::uint64_t stop = std::min(t.data + t.bytes, end);
        const Tag flags = tag(t.data, stop);
        if (flags.type != miUINT32 || flags.bytes < 8) throw Damaged{QStringLiteral("has malformed array flags")};
        std::uint8_t fb[8];
        m_src.get(flags.data, fb, 8);
        const std::uint32_t word = u32(fb);
        const std::uint32_t cls = word & 0xFF;
        if (cls < 1 || cls > 17) throw Damaged{QStringLiteral("has an unknown array class %1").arg(cls)};
        v.cls = static_cast<Mat5Class>(cls);
        v.complex = (word >> 8) & 0x08;
        v.logical = (word >> 8) & 0x02;
        if (v.complex && (v.logical || !(v.classType() || v.cls == Mat5Class::Sparse)))
            throw Damaged{QStringLiteral("has the complex flag set on a %1 array").arg(className(v))};

        std::uint64_t at = flags.next;
        if (v.cls == Mat5Class::Opaque) {
            // Class objects (strings, tables, function handles): a name and
            // content we do not read; no dimensions.
            const Tag name = tag(at, stop);
            v.name = text(name);
            if (depth == 0 && v.name.isEmpty()) throw Damaged{QStringLiteral("has an empty name")};
            return v;
        }
        const Tag dims = tag(at, stop);
        if (dims.type != miINT32 || dims.bytes % 4 != 0 || dims.bytes == 0 || dims.bytes > kMaxRank * 4)
            throw Damaged{QStringLiteral("has malformed dimensions")};
        std::uint8_t db[kMaxRank * 4];
        m_src.get(dims.data, db, dims.bytes);
        for (std::uint64_t k = 0; k < dims.bytes / 4; ++k) {
            const auto d = static_cast<std::int32_t>(u32(db + 4 * k));
            if (d < 0) throw Damaged{QStringLiteral("has a negative dimension")};
            v.shape.push_back(d);
        }
        const Tag name = tag(dims.next, stop);
        v.name = text(name);
        if (depth == 0 && v.name.isEmpty()) throw Damaged{QStringLiteral("has an empty name")};

        std::int64_t n = 0;
        try {
            n = shapeSize(v.shape);
        } catch (const ValueError&) {
            throw Damaged{QStringLiteral("declares too many elements")};
        }
        // Numeric parts hold exactly their elements; text may hold more
        // bytes than characters (UTF-8).
        auto needElements = [&](const Tag& part, std::size_t unit, const QString& what, bool exact) {
            if (unit == 0) throw Damaged{QStringLiteral("stores its %1 in an unknown type %2").arg(what).arg(part.type)};
            if (part.bytes / unit < static_cast<std::uint64_t>(n) || (exact && part.bytes != static_cast<std::uint64_t>(n) * unit))
                throw Damaged{QStringLiteral("declares %1 elements (shape %2) but its %3 holds %4 bytes")
                                  .arg(n).arg(shapeText(v.shape), what).arg(part.bytes)};
        };
        at = name.next;
        if (headerOnly) {
            // The tag of a numeric array's real part, which may lie past what is at hand.
            if (v.isPlainArray()) {
                const Tag real = tag(at, stop, true);
                const auto st = storedType(real.type);
                needElements(real, st ? dtypeSize(*st) : 0, QStringLiteral("data"), true);
                v.dataOffset = real.data;
                v.dataType = real.type;
                v.dataBytes = real.bytes;
                v.dataEnd = real.end();
            }
            return v;
        }
        switch (v.cls) {
        case Mat5Class::Cell:
            for (std::int64_t i = 0; i < n; ++i) {
                count(1);
                at = child(at, stop, depth, [i] { return QStringLiteral("{%1}").arg(i + 1); });
            }
            break;
        case Mat5Class::Struct:
        case Mat5Class::Object: {
            if (v.cls == Mat5Class::Object) at = tag(at, stop).next;  // class name
            const Tag len = tag(at, stop);
            if (len.type != miINT32 || len.bytes != 4) throw Damaged{QStringLiteral("has a malformed field name length")};
            std::uint8_t lb[4];
            m_src.get(len.data, lb, 4);
            const std::uint32_t fieldLength = u32(lb);
            const Tag names = tag(len.next, stop);
            if (fieldLength == 0 && names.bytes != 0) throw Damaged{QStringLiteral("has malformed field names")};
            const std::uint64_t fields = fieldLength ? names.bytes / fieldLength : 0;
            at = names.next;
            if (fields > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(kMaxItems) / fields)
                throw Damaged{QStringLiteral("holds too many elements")};
            count(n * static_cast<std::int64_t>(fields));
            for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(n) * fields; ++i)
                at = child(at, stop, depth, [&, i] {
                    const QString field = QLatin1Char('.') + fieldName(names, i % fields, fieldLength);
                    return n == 1 ? field : QStringLiteral("(%1)").arg(i / fields + 1) + field;
                });
            break;
        }
        case Mat5Class::Char: {
            const Tag data = tag(at, stop);
            needElements(data, charUnit(data.type), QStringLiteral("text"), false);
            break;
        }
        case Mat5Class::Sparse:
            for (int part = 0; part < (v.complex ? 4 : 3); ++part) at = tag(at, stop).next;  // row and column indices, values
            break;
        case Mat5Class::Function:
        case Mat5Class::Opaque:  // returned above
            break;
        default: {  // numeric
            const Tag real = tag(at, stop);
            const auto st = storedType(real.type);
            needElements(real, st ? dtypeSize(*st) : 0, QStringLiteral("data"), true);
            v.dataOffset = real.data;
            v.dataType = real.type;
            v.dataBytes = real.bytes;
            v.dataEnd = real.end();
            if (v.complex) {
                const Tag imag = tag(real.next, stop);
                const auto it = storedType(imag.type);
                needElements(imag, it ? dtypeSize(*it) : 0, QStringLiteral("imaginary part"), true);
            }
        }
        }
        return v;
    }

private:
    // The text of a name element (up to its first NUL).
    QString text(const Tag& t) const {
        if ((t.type != miINT8 && t.type != miUINT8) || t.bytes > kMaxNameBytes) throw Damaged{QStringLiteral("has a malformed name")};
        QByteArray bytes(static_cast<qsizetype>(t.bytes), '\0');
        m_src.get(t.data, bytes.data(), t.bytes);
        const auto nul = bytes.indexOf('\0');
        return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    }

    // Parses the array element at `at` inside its parent; `where` names it
    // in the parent (".field", "{3}") for the message of its damage.
    template <class Where> std::uint64_t child(std::uint64_t at, std::uint64_t stop, int depth, Where&& where) {
        try {
            matrix(at, stop, depth + 1);
        } catch (Damaged& d) {
            d.where.prepend(where());
            throw;
        }
        return tag(at, stop).next;
    }

    // The name of field `k` in a struct's block of names `fieldLength` bytes
    // each; "?" when it cannot be read.
    QString fieldName(const Tag& names, std::uint64_t k, std::uint32_t fieldLength) const {
        QByteArray bytes(static_cast<qsizetype>(std::min<std::uint64_t>(fieldLength, kMaxNameBytes)), '\0');
        try {
            m_src.get(names.data + k * fieldLength, bytes.data(), static_cast<std::size_t>(bytes.size()));
        } catch (const Damaged&) {
            return QStringLiteral("?");
        }
        const auto nul = bytes.indexOf('\0');
        return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    }

    static QString className(const Mat5Variable& v) {
        if (v.logical) return QStringLiteral("logical");
        switch (v.cls) {
        case Mat5Class::Cell: return QStringLiteral("cell");
        case Mat5Class::Struct: return QStringLiteral("struct");
        case Mat5Class::Object: return QStringLiteral("object");
        case Mat5Class::Char: return QStringLiteral("char");
        case Mat5Class::Function: return QStringLiteral("function handle");
        default: return QStringLiteral("class %1").arg(static_cast<int>(v.cls));
        }
    }
    void count(std::int64_t k) {
        if ((m_items += k) > kMaxItems) throw Damaged{QStringLiteral("holds too many elements")};
    }

    const Source& m_src;
    bool m_swap;
    std::int64_t& m_items;
};

template <class D, class S> void convertElements(const S* src, D* dst, std::int64_t n) {
#pragma omp parallel for schedule(static) if (n > (1 << 20))
    for (std::int64_t i = 0; i < n; ++i) dst[i] = static_cast<D>(src[i]);
}

void swapElements(std::byte* p, std::size_t itemSize, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i, p += itemSize) std::reverse(p, p + itemSize);
}

// Reads `bytes` bytes at `offset` into dst on several threads.
bool readParallel(int fd, std::byte* dst, std::uint64_t bytes, std::uint64_t offset) {
    constexpr std::uint64_t kPiece = std::uint64_t{8} << 20;
    const std::int64_t pieces = static_cast<std::int64_t>((bytes + kPiece - 1) / kPiece);
    bool ok = true;
#pragma omp parallel for schedule(dynamic, 1) reduction(&& : ok) if (pieces > 1)
    for (std::int64_t i = 0; i < pieces; ++i) {
        const std::uint64_t at = static_cast<std::uint64_t>(i) * kPiece;
        ok = readAllAt(fd, dst + at, static_cast<std::size_t>(std::min(kPiece, bytes - at)), offset + at) && ok;
    }
    return ok;
}

}  // namespace

std::optional<DType> Mat5Variable::classType() const {
    switch (cls) {
    case Mat5Class::Double: return DType::Float64;
    case Mat5Class::Single: return DType::Float32;
    case Mat5Class::Int8: return DType::Int8;
    case Mat5Class::UInt8: return DType::UInt8;
    case Mat5Class::Int16: return DType::Int16;
    case Mat5Class::UInt16: return DType::UInt16;
    case Mat5Class::Int32: return DType::Int32;
    case Mat5Class::UInt32: return DType::UInt32;
    case Mat5Class::Int64: return DType::Int64;
    case Mat5Class::UInt64: return DType::UInt64;
    default: return std::nullopt;
    }
}

std::optional<DType> Mat5Variable::dtype() const {
    const auto c = classType();
    if (c && logical) return DType::Bool;
    return c;
}

bool Mat5File::isVersion5(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray h = f.read(kHeaderBytes);
    if (h.size() < static_cast<qsizetype>(kHeaderBytes)) return false;
    const auto* b = reinterpret_cast<const std::uint8_t*>(h.constData());
    if (b[126] == 'I' && b[127] == 'M') return b[124] == 0x00 && b[125] == 0x01;
    if (b[126] == 'M' && b[127] == 'I') return b[124] == 0x01 && b[125] == 0x00;
    return false;
}

Mat5File::Mat5File(const QString& path) : m_path(path) {
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        if (m_fd >= 0) ::close(m_fd);
        throw HostError(QStringLiteral("Cannot read MAT file %1: %2").arg(quoted(path), why));
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
    try {
        scan();
    } catch (...) {
        ::close(m_fd);
        throw;
    }
}

void Mat5File::scan() {
    const QString& path = m_path;
    std::uint8_t header[kHeaderBytes];
    if (m_size < kHeaderBytes || !readAllAt(m_fd, header, kHeaderBytes, 0))
        throw HostError(QStringLiteral("Cannot read MAT file %1: not a MAT file").arg(quoted(path)));
    m_swap = header[126] == 'M';

    const Source file(m_fd, m_size);
    std::int64_t items = 0;
    Parser parser(file, m_swap, items);
    QString previous;
    std::uint64_t at = kHeaderBytes;
    while (at < m_size) {
        QString name;
        auto fail = [&](const QString& what) {
            if (!name.isEmpty()) throw ValueError(QStringLiteral("MAT file %1: variable '%2' %3").arg(quoted(path), name, what));
            throw ValueError(QStringLiteral("MAT file %1: the element after %2 %3")
                                 .arg(quoted(path), previous.isEmpty() ? QStringLiteral("the header") : QStringLiteral("variable '%1'").arg(previous), what));
        };
        if (m_size - at < 8) {
            std::uint8_t rest[8] = {};
            const auto n = static_cast<std::size_t>(m_size - at);
            if (!readAllAt(m_fd, rest, n, at) || std::any_of(rest, rest + n, [](std::uint8_t c) { return c != 0; }))
                fail(QStringLiteral("is cut short"));
            break;
        }
        std::uint8_t tb[8];
        if (!readAllAt(m_fd, tb, 8, at)) fail(QStringLiteral("cannot be read"));
        const std::uint32_t type = parser.u32(tb);
        const std::uint64_t bytes = parser.u32(tb + 4);
        const std::uint64_t held = m_size - at - 8;
        try {
            if (type == miCOMPRESSED) {
                m_vars.push_back(scanCompressed(at, bytes, held, name, items));
                at += 8 + bytes;
            } else if (type == miMATRIX) {
                name = parser.nameOf(at, m_size);
                if (bytes > held) throw Damaged{QStringLiteral("is cut short: its data needs %1 bytes, the file holds %2").arg(bytes).arg(held)};
                m_vars.push_back(parser.matrix(at, at + 8 + bytes, 0));
                at = std::min(m_size, at + 8 + ((bytes + 7) & ~std::uint64_t{7}));
            } else {
                // Variables are arrays, plain or compressed: anything else is
                // a damaged tag, which may hide a variable.
                name = nameOfDamaged(at, bytes, held);
                throw Damaged{QStringLiteral("has a damaged header (element type %1)").arg(type)};
            }
        } catch (const Damaged& d) {
            if (!name.isEmpty()) name += d.where;
            fail(d.what);
        }
        if (!name.isEmpty()) previous = name;
    }
    if (m_vars.empty())
        throw HostError(QStringLiteral("Cannot read MAT file %1: the file holds no variables after its header").arg(quoted(path)));
}

Mat5Variable Mat5File::scanCompressed(std::uint64_t at, std::uint64_t bytes, std::uint64_t held, QString& name,
                                      std::int64_t& items) const {
    // The name first, from the start of the stream (as far as the file holds it).
    InflateStream stream(m_fd, at + 8, std::min(bytes, held));
    Inflated head;
    std::optional<Damaged> corrupt;  // found in the stream after the name
    try {
        stream.append(head, kInflatedHeaderBytes);
    } catch (const Damaged& d) {
        corrupt = d;
    }
    const Source hs(head.data, head.size);
    std::int64_t none = 0;
    Parser hp(hs, m_swap, none);
    name = hp.nameOf(0, head.size);
    if (corrupt) throw *corrupt;
    if (bytes > held)
        throw Damaged{QStringLiteral("is cut short: its compressed data needs %1 bytes, the file holds %2").arg(bytes).arg(held)};
    const Tag inner = hp.tag(0, std::numeric_limits<std::uint64_t>::max());
    if (inner.type != miMATRIX) throw Damaged{QStringLiteral("holds no array")};
    const std::uint64_t declared = 8 + inner.bytes;
    Mat5Variable v = hp.matrix(0, std::min<std::uint64_t>(head.size, declared), 0, true);
    if (v.isPlainArray()) {
        // Reading inflates no more than the array's own bytes, whatever the
        // element declares.
        const std::uint64_t needed = v.dataBytes ? v.dataEnd : std::min(declared, head.size);
        if (needed > declared)
            throw Damaged{QStringLiteral("is cut short: its array needs %1 inflated bytes, the element declares %2").arg(needed).arg(declared)};
        v.inflatedBytes = needed;
    } else {
        // matio reads every other kind: check all of it now. The stream is
        // inflated in growing steps only while the check needs more of it,
        // so that a declared size the parts do not fill is never inflated.
        Inflated whole;
        InflateStream all(m_fd, at + 8, bytes);
        for (std::uint64_t step = std::uint64_t{1} << 16;; step *= 4) {
            all.append(whole, std::min(step, declared - std::min(declared, whole.size)));
            const Source ws(whole.data, whole.size);
            std::int64_t counted = items;
            Parser wp(ws, m_swap, counted);
            try {
                v = wp.matrix(0, whole.size, 0, false, true);
                items = counted;
                break;
            } catch (const Damaged& d) {
                if (!d.cut || all.ended() || whole.size >= declared) throw;
            }
        }
        all.finish(declared);
        v.inflatedBytes = declared;
    }
    v.compressed = true;
    v.offset = at;
    v.bytes = bytes;
    return v;
}

QString Mat5File::nameOfDamaged(std::uint64_t at, std::uint64_t bytes, std::uint64_t held) const {
    try {
        // As compressed data ...
        InflateStream stream(m_fd, at + 8, std::min(bytes, held));
        Inflated head;
        stream.append(head, kInflatedHeaderBytes);
        const Source hs(head.data, head.size);
        std::int64_t none = 0;
        if (QString name = Parser(hs, m_swap, none).nameOf(0, head.size); !name.isEmpty()) return name;
    } catch (const Damaged&) {
    }
    // ... or as a plain array.
    const Source file(m_fd, m_size);
    std::int64_t none = 0;
    return Parser(file, m_swap, none).nameOf(at, m_size, true);
}

// The stored elements of a variable, read in order: straight from the file,
// or inflated from its compressed element.
class ElementReader {
public:
    ElementReader(int fd, std::uint64_t offset) : m_fd(fd), m_offset(offset) {}
    ElementReader(InflateStream& stream, std::vector<std::uint8_t> first)
        : m_stream(&stream), m_first(std::move(first)) {}

    // The next `bytes` bytes into dst; false when they are not all there.
    bool read(std::byte* dst, std::uint64_t bytes) {
        if (!m_stream) {
            const bool ok = readAllAt(m_fd, dst, static_cast<std::size_t>(bytes), m_offset);
            m_offset += bytes;
            return ok;
        }
        const std::uint64_t early = std::min<std::uint64_t>(bytes, m_first.size() - m_used);
        std::memcpy(dst, m_first.data() + m_used, static_cast<std::size_t>(early));
        m_used += early;
        if (early == bytes || m_stream->read(dst + early, bytes - early) == bytes - early) return true;
        m_stream->check();
        return false;
    }

private:
    int m_fd = -1;
    std::uint64_t m_offset = 0;
    InflateStream* m_stream = nullptr;
    std::vector<std::uint8_t> m_first;  // inflated with the header
    std::uint64_t m_used = 0;
};

bool Mat5File::inSlabs(const Mat5Variable& v) const {
    const auto stored = storedType(v.dataType);
    return stored && stored == v.classType() && !m_swap && !v.logical && (v.shape.size() == 2 || v.shape.size() == 3) &&
           shapeSize(v.shape) > 1;
}

ArrayPtr Mat5File::readPieces(const Mat5Variable& v) const {
    if (!inSlabs(v)) return nullptr;
    const DType dtype = *v.classType();
    ArrayBuilder b(dtype, v.shape, Buffer::Uninitialized{});
    const PiecedElement element{.fd = m_fd,
                                .offset = v.offset + 8,
                                .bytes = v.bytes,
                                .dataOffset = v.dataOffset,
                                .itemSize = dtypeSize(dtype),
                                .d0 = v.shape[0],
                                .d1 = v.shape.size() == 3 ? v.shape[1] : 1,
                                .d2 = v.shape.back()};
    switch (readArrayInPieces(element, b.raw())) {
    case PieceRead::Done: return std::move(b).finish();
    case PieceRead::Damaged: throw Damaged{QStringLiteral("has damaged compressed data")};
    case PieceRead::NotInPieces: break;
    }
    return nullptr;
}

ArrayPtr Mat5File::readSlabs(const Mat5Variable& v, ElementReader& elements) const {
    const DType dtype = *v.classType();
    const std::size_t itemSize = dtypeSize(dtype);
    const std::int64_t d0 = v.shape[0], d1 = v.shape.size() == 3 ? v.shape[1] : 1, d2 = v.shape.back();
    const std::uint64_t planeBytes = static_cast<std::uint64_t>(d0 * d1) * itemSize;
    // Slabs of whole planes of the last axis; at least a cache line of each
    // result row per slab, so that no line is written twice.
    std::int64_t step = std::max<std::int64_t>(1, static_cast<std::int64_t>(kSlabBytes / planeBytes));
    step = std::min(d2, std::max<std::int64_t>(step, static_cast<std::int64_t>(64 / itemSize)));
    ArrayBuilder b(dtype, v.shape, Buffer::Uninitialized{});
    void* out = b.raw();
    Buffer slabs[2] = {Buffer(static_cast<std::size_t>(step * planeBytes), Buffer::Uninitialized{}),
                       Buffer(static_cast<std::size_t>(step * planeBytes), Buffer::Uninitialized{})};
    OverlappedSteps work;
    int cur = 0;
    for (std::int64_t first = 0; first < d2; first += step, cur ^= 1) {
        const std::int64_t count = std::min(step, d2 - first);
        const bool ok = elements.read(slabs[cur].mutableData(), static_cast<std::uint64_t>(count) * planeBytes);
        work.finish();
        if (!ok) throw ValueError(QStringLiteral("MAT file %1: variable '%2' is cut short").arg(quoted(m_path), v.name));
        // The transposition of this slab runs while the next one is read.
        work.run([out, slab = slabs[cur].data(), itemSize, d0, d1, d2, first, count] {
            transposeColumnMajorSlab({slab, first, count, 0, d1}, out, itemSize, d0, d1, d2);
        });
    }
    work.finish();
    return std::move(b).finish();
}

Mat5File::~Mat5File() {
    if (m_fd >= 0) ::close(m_fd);
}

const Mat5Variable* Mat5File::find(const QString& name) const {
    for (const auto& v : m_vars)
        if (v.name == name) return &v;
    return nullptr;
}

ArrayPtr Mat5File::readArray(const Mat5Variable& info) const {
    auto fail = [&](const QString& what) -> ValueError {
        return ValueError(QStringLiteral("MAT file %1: variable '%2' %3").arg(quoted(m_path), info.name, what));
    };
    const DType cls = *info.classType();
    checkArrayBytes(info.shape, dtypeSize(cls), m_path);
    if (info.bytes == 0) return NdArray::zeros(DType::Float64, {0, 0});
    const std::int64_t n = shapeSize(info.shape);
    if (n == 0) return NdArray::zeros(*info.dtype(), info.shape);

    // Where the stored elements come from: the file, or the inflated element,
    // read in order straight into the result (or bounded slabs of it).
    Mat5Variable v = info;
    std::optional<InflateStream> stream;
    std::uint64_t declared = 0;  // inflated bytes of a compressed element
    std::optional<ElementReader> elements;
    try {
        if (info.compressed) {
            stream.emplace(m_fd, info.offset + 8, info.bytes);
            Inflated head;
            stream->append(head, std::min<std::uint64_t>(kInflatedHeaderBytes, info.inflatedBytes));
            const Source hs(head.data, head.size);
            std::int64_t items = 0;
            v = Parser(hs, m_swap, items).matrix(0, head.size, 0, true);
            declared = 8 + v.bytes;
            if (v.cls != info.cls || v.shape != info.shape || v.logical != info.logical || v.complex != info.complex ||
                v.dataOffset != info.dataOffset || v.dataType != info.dataType)
                throw fail(QStringLiteral("changed while it was read"));
            if (ArrayPtr whole = readPieces(info)) return whole;
            std::vector<std::uint8_t> first;
            if (v.dataOffset < head.size) first.assign(head.data + v.dataOffset, head.data + head.size);
            else if (!stream->skip(v.dataOffset - head.size)) throw fail(QStringLiteral("is cut short"));
            elements.emplace(*stream, std::move(first));
        } else {
            elements.emplace(m_fd, v.dataOffset);
        }
        const DType stored = *storedType(v.dataType);
        const std::size_t storedSize = dtypeSize(stored);
        const auto storedBytes = static_cast<std::uint64_t>(n) * storedSize;

        const std::size_t itemSize = dtypeSize(cls);
        if (inSlabs(v)) {
            ArrayPtr whole = readSlabs(info, *elements);
            if (stream) stream->finish(declared);
            return whole;
        }

        // The stored elements, in the class's type, column-major.
        Buffer column(static_cast<std::size_t>(n) * itemSize, Buffer::Uninitialized{});
        const bool direct = stored == cls && !m_swap;
        Buffer raw(direct ? 0 : static_cast<std::size_t>(storedBytes), Buffer::Uninitialized{});
        std::byte* land = direct ? column.mutableData() : raw.mutableData();
        const bool ok = info.compressed ? elements->read(land, storedBytes) : readParallel(m_fd, land, storedBytes, v.dataOffset);
        if (!ok) throw fail(QStringLiteral("is cut short"));
        if (stream) stream->finish(declared);
        if (!direct) {
            if (m_swap && storedSize > 1) swapElements(land, storedSize, n);
            visitDType(cls, [&](auto dtag) {
                using D = typename decltype(dtag)::type;
                visitDType(stored, [&](auto stag) {
                    using S = typename decltype(stag)::type;
                    convertElements(reinterpret_cast<const S*>(land), reinterpret_cast<D*>(column.mutableData()), n);
                });
            });
        }
        ArrayPtr out = fromColumnMajor(column.data(), cls, info.shape);
        if (!info.logical) return out;
        // Logical arrays: anything but 0 is true.
        ArrayBuilder flags(DType::Bool, info.shape, Buffer::Uninitialized{});
        auto* dst = flags.data<bool>();
        visitDType(cls, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T* src = out->origin<T>();
            for (std::int64_t i = 0; i < n; ++i) dst[i] = src[i] != T(0);
        });
        return std::move(flags).finish();
    } catch (const Damaged& d) {
        throw fail(d.what);
    }
}

}  // namespace qorvex::fileio
