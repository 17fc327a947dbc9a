// Compressed MAT v5 arrays in pieces that inflate on their own.

#include "qorvex/utils/mat5_pieces.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"

#include <libdeflate.h>
#include <omp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qorvex::fileio {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Data bytes a piece holds, unless one plane holds more.
constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 20;
// Planes inflated before they are transposed into the result together: at
// least a cache line of each result row, so that no line is written twice.
constexpr std::uint64_t kGroupBytes = std::uint64_t{32} << 20;
// The end of a piece: its sync flush (an empty stored block, byte-aligned:
// 00 00 FF FF) and one more empty stored block.
constexpr std::uint8_t kPieceEnd[9] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF};
// An empty final stored block: closes a piece for an inflater that needs a
// whole deflate stream.
constexpr std::uint8_t kFinalBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
// zlib's header for deflate with a 32 KiB window at the default level.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x9C};
// Compressed bytes in which the header piece ends.
constexpr std::uint64_t kHeadScanBytes = std::uint64_t{64} << 10;
// Compressed bytes per scan step.
constexpr std::uint64_t kScanBytes = std::uint64_t{4} << 20;

enum : std::uint32_t { miINT8 = 1, miUINT8, miINT16, miUINT16, miINT32, miUINT32, miSINGLE, miDOUBLE = 9, miINT64 = 12, miUINT64, miMATRIX };

// The MATLAB class and the storage type of an element type.
std::pair<std::uint32_t, std::uint32_t> classAndType(DType d) {
    switch (d) {
    case DType::Float64: return {6, miDOUBLE};
    case DType::Float32: return {7, miSINGLE};
    case DType::Int8: return {8, miINT8};
    case DType::UInt8: return {9, miUINT8};
    case DType::Int16: return {10, miINT16};
    case DType::UInt16: return {11, miUINT16};
    case DType::Int32: return {12, miINT32};
    case DType::UInt32: return {13, miUINT32};
    case DType::Int64: return {14, miINT64};
    case DType::UInt64: return {15, miUINT64};
    case DType::Bool: break;
    }
    throw ValueError(QStringLiteral("boolean arrays are not written in pieces"));
}

std::uint64_t padTo8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

void putWords(Bytes& out, std::initializer_list<std::uint32_t> words) {
    for (const std::uint32_t w : words) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&w);
        out.insert(out.end(), p, p + 4);
    }
}

void padBytes(Bytes& out) { out.resize(static_cast<std::size_t>(padTo8(out.size())), 0); }

// The inflated element up to its data: the miMATRIX tag, flags, dimensions,
// name and the tag of the data.
Bytes arrayHeader(const QByteArray& name, const Shape& shape, DType dtype, std::uint64_t dataBytes) {
    const auto [cls, type] = classAndType(dtype);
    Bytes body;
    putWords(body, {miUINT32, 8, cls, 0});
    putWords(body, {miINT32, static_cast<std::uint32_t>(shape.size() * 4)});
    for (const std::int64_t d : shape) putWords(body, {static_cast<std::uint32_t>(d)});
    padBytes(body);
    // Names of up to four bytes as a small element (type and size in one
    // word, the name in the next), as MATLAB writes them.
    const auto nameBytes = static_cast<std::uint32_t>(name.size());
    if (nameBytes <= 4) putWords(body, {(nameBytes << 16) | miINT8});
    else putWords(body, {miINT8, nameBytes});
    body.insert(body.end(), name.begin(), name.end());
    padBytes(body);
    putWords(body, {type, static_cast<std::uint32_t>(dataBytes)});
    Bytes out;
    putWords(out, {miMATRIX, static_cast<std::uint32_t>(body.size() + padTo8(dataBytes))});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// `n` bytes as a raw deflate stream with an empty history: closed by
// kPieceEnd, or, when `last`, as the end of the whole stream.
Bytes deflatePiece(const std::uint8_t* data, std::size_t n, bool last) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    Bytes out(deflateBound(&zs, static_cast<uLong>(n)) + 16);
    zs.next_in = const_cast<std::uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    std::size_t used = 0;
    do {
        if (used == out.size()) out.resize(out.size() * 2);
        zs.next_out = out.data() + used;
        zs.avail_out = static_cast<uInt>(out.size() - used);
        rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
        used = out.size() - zs.avail_out;
    } while (zs.avail_out == 0 || (last && rc == Z_OK));
    deflateEnd(&zs);
    out.resize(used);
    if (!last) out.insert(out.end(), kPieceEnd + 4, std::end(kPieceEnd));
    return out;
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Where every piece end in the zlib stream of `e` ends (offsets from the
// stream's start), in order; none when the stream cannot be read.
std::vector<std::uint64_t> pieceEnds(const PiecedElement& e) {
    const auto steps = static_cast<std::int64_t>((e.bytes + kScanBytes - 1) / kScanBytes);
    std::vector<std::vector<std::uint64_t>> found(static_cast<std::size_t>(steps));
    std::atomic<bool> ok = true;
    // A stream of one step is scanned on this thread, in a buffer of its size.
#pragma omp parallel if (steps > 1)
    {
        Bytes buffer(std::min<std::uint64_t>(kScanBytes, e.bytes) + sizeof kPieceEnd);
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t s = 0; s < steps; ++s) {
            // Each step owns the ends that start in it, and reads far enough
            // past it to see them whole.
            const std::uint64_t first = static_cast<std::uint64_t>(s) * kScanBytes;
            const std::uint64_t n = std::min<std::uint64_t>(kScanBytes + sizeof kPieceEnd - 1, e.bytes - first);
            if (!ok || !readAllAt(e.fd, buffer.data(), static_cast<std::size_t>(n), e.offset + first)) {
                ok = false;
                continue;
            }
            const std::uint8_t* p = buffer.data();
            const std::uint8_t* end = p + n;
            while (const void* hit = memmem(p, static_cast<std::size_t>(end - p), kPieceEnd, sizeof kPieceEnd)) {
                const auto at = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - buffer.data());
                if (at >= kScanBytes) break;
                found[static_cast<std::size_t>(s)].push_back(first + at + sizeof kPieceEnd);
                p = static_cast<const std::uint8_t*>(hit) + sizeof kPieceEnd;
            }
        }
    }
    std::vector<std::uint64_t> ends;
    if (!ok) return ends;
    for (const auto& f : found) ends.insert(ends.end(), f.begin(), f.end());
    return ends;
}

// Per thread: an inflater and the compressed bytes of one piece.
struct Inflater {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes in;
    Inflater() {
        if (!d) throw std::bad_alloc();
    }
    ~Inflater() { libdeflate_free_decompressor(d); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates the piece at [from, to) of the stream of `e` into exactly
    // `expected` bytes at `out`; `closed`: the piece ends in kPieceEnd, not
    // in the stream's final block.
    bool inflate(const PiecedElement& e, std::uint64_t from, std::uint64_t to, bool closed, std::uint8_t* out,
                 std::size_t expected) {
        const auto n = static_cast<std::size_t>(to - from);
        in.resize(n + sizeof kFinalBlock);
        if (!readAllAt(e.fd, in.data(), n, e.offset + from)) return false;
        const std::size_t size = closed ? n + sizeof kFinalBlock : n;
        if (closed) std::memcpy(in.data() + n, kFinalBlock, sizeof kFinalBlock);
        std::size_t used = 0, made = 0;
        return libdeflate_deflate_decompress_ex(d, in.data(), size, out, expected, &used, &made) == LIBDEFLATE_SUCCESS &&
               used == size && made == expected;
    }
};

}  // namespace

std::int64_t piecePlanes(std::uint64_t planeBytes) {
    return static_cast<std::int64_t>(std::max<std::uint64_t>(1, kPieceBytes / std::max<std::uint64_t>(planeBytes, 1)));
}

void writeArrayInPieces(int fd, const QByteArray& name, const NdArray& array, const QString& target) {
    // MATLAB arrays have two dimensions at least.
    Shape shape = array.shape();
    if (shape.empty()) shape = {1, 1};
    else if (shape.size() == 1) shape.insert(shape.begin(), 1);
    for (const std::int64_t d : shape)
        if (d > std::numeric_limits<std::int32_t>::max())
            throw ValueError(QStringLiteral("'%1' is too long along one axis for a MAT file").arg(QString::fromUtf8(name)));
    const ArrayPtr a = array.reshape(shape);
    const std::size_t itemSize = a->itemSize();
    const std::int64_t planes = shape.back();
    const auto planeBytes = static_cast<std::uint64_t>(a->size() / planes) * itemSize;
    const std::uint64_t dataBytes = planeBytes * static_cast<std::uint64_t>(planes);
    const std::int64_t perPiece = piecePlanes(planeBytes);
    const std::int64_t pieces = (planes + perPiece - 1) / perPiece;
    const int last = static_cast<int>(shape.size()) - 1;

    const Bytes header = arrayHeader(name, shape, a->dtype(), dataBytes);
    const Bytes padding(static_cast<std::size_t>(padTo8(dataBytes) - dataBytes), 0);
    const Bytes headPiece = deflatePiece(header.data(), header.size(), false);
    const Bytes tailPiece = deflatePiece(padding.data(), padding.size(), true);

    // The stream's length goes in the element's tag: the pieces are
    // compressed first, on threads of their own (no pool outlives the write,
    // so a process may fork after it), and kept until then.
    std::vector<Bytes> compressed(static_cast<std::size_t>(pieces));
    std::vector<uLong> checks(static_cast<std::size_t>(pieces));
    std::vector<std::uint64_t> lengths(static_cast<std::size_t>(pieces));
    std::atomic<std::int64_t> next = 0;
    std::mutex failedMutex;
    std::exception_ptr failed;
    auto compress = [&] {
        try {
            Bytes plain;
            for (std::int64_t p = next++; p < pieces; p = next++) {
                const std::int64_t first = p * perPiece;
                const ArrayPtr slab = a->slice(last, first, std::min(planes, first + perPiece));
                plain.resize(static_cast<std::size_t>(slab->size()) * itemSize);
                toColumnMajor(*slab, plain.data());
                compressed[static_cast<std::size_t>(p)] = deflatePiece(plain.data(), plain.size(), false);
                checks[static_cast<std::size_t>(p)] = libdeflate_adler32(1, plain.data(), plain.size());
                lengths[static_cast<std::size_t>(p)] = plain.size();
            }
        } catch (...) {
            next = pieces;
            const std::lock_guard lock(failedMutex);
            failed = std::current_exception();
        }
    };
    {
        const auto helpers = std::min<std::int64_t>(pieces, std::max(1u, std::thread::hardware_concurrency())) - 1;
        std::vector<std::jthread> threads;
        for (std::int64_t t = 0; t < helpers; ++t) threads.emplace_back(compress);
        compress();
    }
    if (failed) std::rethrow_exception(failed);
    std::uint64_t streamBytes = sizeof kZlibHeader + headPiece.size() + tailPiece.size() + 4;
    uLong whole = libdeflate_adler32(1, header.data(), header.size());
    for (std::size_t p = 0; p < compressed.size(); ++p) {
        streamBytes += compressed[p].size();
        whole = adler32_combine64(whole, checks[p], static_cast<z_off64_t>(lengths[p]));
    }
    whole = adler32_combine64(whole, libdeflate_adler32(1, padding.data(), padding.size()),
                              static_cast<z_off64_t>(padding.size()));
    if (streamBytes > std::numeric_limits<std::uint32_t>::max())
        throw ValueError(QStringLiteral("'%1' does not fit a v5 MAT file once compressed").arg(QString::fromUtf8(name)));

    Bytes tag;
    putWords(tag, {15, static_cast<std::uint32_t>(streamBytes)});  // miCOMPRESSED
    tag.insert(tag.end(), std::begin(kZlibHeader), std::end(kZlibHeader));
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(whole >> 24), static_cast<std::uint8_t>(whole >> 16),
                                     static_cast<std::uint8_t>(whole >> 8), static_cast<std::uint8_t>(whole)};
    bool ok = writeAll(fd, tag.data(), tag.size()) && writeAll(fd, headPiece.data(), headPiece.size());
    for (const Bytes& piece : compressed) ok = ok && writeAll(fd, piece.data(), piece.size());
    ok = ok && writeAll(fd, tailPiece.data(), tailPiece.size()) && writeAll(fd, trailer, sizeof trailer);
    if (!ok) throw HostError(cannotWrite(target, QString::fromLocal8Bit(std::strerror(errno))));
}

PieceRead readArrayInPieces(const PiecedElement& e, void* out) {
    const auto planeBytes = static_cast<std::uint64_t>(e.d0 * e.d1) * e.itemSize;
    const std::int64_t perPiece = piecePlanes(planeBytes);
    const std::int64_t pieces = (e.d2 + perPiece - 1) / perPiece;
    const std::uint64_t dataBytes = planeBytes * static_cast<std::uint64_t>(e.d2);
    if (e.bytes < sizeof kZlibHeader + 2 * sizeof kPieceEnd + 4) return PieceRead::NotInPieces;

    // A zlib stream without a preset dictionary whose header piece ends
    // early: anything else was written another way.
    Bytes head(static_cast<std::size_t>(std::min(e.bytes, kHeadScanBytes)));
    if (!readAllAt(e.fd, head.data(), head.size(), e.offset)) return PieceRead::NotInPieces;
    if ((head[0] & 0x0F) != 8 || (head[1] & 0x20) || (head[0] * 256 + head[1]) % 31 != 0 ||
        !memmem(head.data(), head.size(), kPieceEnd, sizeof kPieceEnd))
        return PieceRead::NotInPieces;
    const std::vector<std::uint64_t> ends = pieceEnds(e);
    if (ends.size() != static_cast<std::size_t>(pieces) + 1 || ends.back() > e.bytes - 4) return PieceRead::NotInPieces;

    std::vector<Inflater> inflaters(static_cast<std::size_t>(omp_get_max_threads()));
    Bytes header(static_cast<std::size_t>(e.dataOffset));
    if (!inflaters[0].inflate(e, sizeof kZlibHeader, ends[0], true, header.data(), header.size()))
        return PieceRead::NotInPieces;
    // Laid out in pieces: from here on, a piece that does not inflate to its
    // planes is damaged.
    std::vector<uLong> checks(static_cast<std::size_t>(pieces));

    const std::int64_t groupPieces = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::max<std::uint64_t>(kGroupBytes / planeBytes, (64 + e.itemSize - 1) / e.itemSize)) /
               perPiece);
    Buffer group(static_cast<std::size_t>(std::min(groupPieces * perPiece, e.d2) * planeBytes), Buffer::Uninitialized{});
    auto* groupData = reinterpret_cast<std::uint8_t*>(group.mutableData());
    for (std::int64_t g = 0; g < pieces; g += groupPieces) {
        const std::int64_t count = std::min(groupPieces, pieces - g);
        std::atomic<bool> ok = true;
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
        for (std::int64_t p = g; p < g + count; ++p) {
            const std::int64_t planes = std::min(perPiece, e.d2 - p * perPiece);
            std::uint8_t* to = groupData + static_cast<std::uint64_t>((p - g) * perPiece) * planeBytes;
            const auto bytes = static_cast<std::size_t>(static_cast<std::uint64_t>(planes) * planeBytes);
            Inflater& inflater = inflaters[static_cast<std::size_t>(omp_get_thread_num())];
            if (!ok || !inflater.inflate(e, ends[static_cast<std::size_t>(p)], ends[static_cast<std::size_t>(p) + 1], true, to, bytes)) {
                ok = false;
                continue;
            }
            checks[static_cast<std::size_t>(p)] = libdeflate_adler32(1, to, bytes);
        }
        if (!ok) return PieceRead::Damaged;
        transposeColumnMajorSlab({groupData, g * perPiece, std::min(count * perPiece, e.d2 - g * perPiece), 0, e.d1},
                                 out, e.itemSize, e.d0, e.d1, e.d2);
    }

    const std::size_t pad = static_cast<std::size_t>(padTo8(dataBytes) - dataBytes);
    std::uint8_t padding[8] = {};
    std::uint8_t trailer[4];
    if (!inflaters[0].inflate(e, ends.back(), e.bytes - 4, false, padding, pad) ||
        !readAllAt(e.fd, trailer, 4, e.offset + e.bytes - 4))
        return PieceRead::Damaged;
    uLong whole = libdeflate_adler32(1, header.data(), header.size());
    for (std::int64_t p = 0; p < pieces; ++p) {
        const std::int64_t planes = std::min(perPiece, e.d2 - p * perPiece);
        whole = adler32_combine64(whole, checks[static_cast<std::size_t>(p)], static_cast<z_off64_t>(static_cast<std::uint64_t>(planes) * planeBytes));
    }
    whole = adler32_combine64(whole, libdeflate_adler32(1, padding, pad), static_cast<z_off64_t>(pad));
    const uLong stored = (uLong{trailer[0]} << 24) | (uLong{trailer[1]} << 16) | (uLong{trailer[2]} << 8) | trailer[3];
    return whole == stored ? PieceRead::Done : PieceRead::Damaged;
}

}  // namespace qorvex::fileio
