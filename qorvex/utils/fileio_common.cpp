// Before Qt: TBB names a member "emit", which Qt defines as a macro.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "qorvex/utils/fileio_common.h"

#include "qorvex/core/errors.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFileIO, "qorvex.utils.fileIO")

namespace qorvex {

namespace {
constexpr std::int64_t kDefaultCap = std::int64_t{16} << 30;
// 0 means no cap was set, so readSizeCap works out the default.
std::atomic<std::int64_t> g_cap{0};

std::int64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 when it cannot tell; falling back to the default cap leaves the minimum in
    // readSizeCap unchanged.
    if (pages <= 0 || pageSize <= 0) return kDefaultCap;
    return static_cast<std::int64_t>(pages) * pageSize;
}
}  // namespace

std::int64_t FileIO::readSizeCap() {
    const auto set = g_cap.load();
    // Physical memory bounds the default only; a cap that was set is taken as it is.
    return set > 0 ? set : std::min(kDefaultCap, physicalMemory());
}

void FileIO::setReadSizeCap(std::int64_t bytes) { g_cap.store(bytes > 0 ? bytes : 0); }

namespace fileio {

QString quoted(const QString& path) { return QStringLiteral("'%1'").arg(path); }

// pread leaves the file position alone, so threads can read through one descriptor at once. On
// false, dst may already be partly filled.
bool readAllAt(int fd, void* dst, std::size_t bytes, std::uint64_t offset) {
    auto* p = static_cast<std::byte*>(dst);
    while (bytes > 0) {
        // One pread may give fewer bytes than asked, and Linux limits a single call to just under
        // 2 GiB, so the loop asks for at most 1 GiB and goes on from where the last read stopped.
        const ssize_t got = ::pread(fd, p, std::min<std::size_t>(bytes, std::size_t{1} << 30), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        bytes -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

void requireFile(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.exists()) throw HostError(QStringLiteral("File %1 does not exist").arg(quoted(path)));
    if (!fi.isFile()) throw HostError(QStringLiteral("%1 is not a file").arg(quoted(path)));
}

std::int64_t checkArrayBytes(const Shape& shape, std::size_t itemSize, const QString& path) {
    std::int64_t n = 0;
    try {
        n = shapeSize(shape);
    } catch (const ValueError&) {
        throw ValueError(QStringLiteral("%1: array of shape %2 is too big").arg(quoted(path), shapeText(shape)));
    }
    const auto cap = FileIO::readSizeCap();
    // Dividing the cap keeps the test from overflowing, and makes the product returned below fit.
    // With a cap of 16 GiB and 8-byte elements, up to 2147483648 elements pass. itemSize must not
    // be 0.
    if (n > cap / static_cast<std::int64_t>(itemSize))
        throw ValueError(QStringLiteral("%1: array of shape %2 (%3 bytes per element) is past the size limit of %4 bytes")
                             .arg(quoted(path), shapeText(shape))
                             .arg(itemSize)
                             .arg(cap));
    return n * static_cast<std::int64_t>(itemSize);
}

void report(const ProgressCallback& cb, int percent, const QString& text) {
    if (cb) cb(percent, text);
}

// Recursive, so a function that holds the lock can call another that takes it too.
std::recursive_mutex& hdf5Mutex() {
    static std::recursive_mutex m;
    return m;
}

// ---- column-major conversion -------------------------------------------------

namespace {

// dst[i * dstRow + k] = src[i + k * srcCol] for i0 <= i < i1, k < n2, in
// tiles that keep both the reads and the writes within a few cache lines.
// Out of line, with every value in a local, the loops keep to registers.
template <class T>
[[gnu::noinline]] void transposeTile(const T* __restrict src, T* __restrict dst, std::int64_t i0, std::int64_t i1,
                                     std::int64_t n2, std::int64_t srcCol, std::int64_t dstRow) {
    constexpr std::int64_t B = 32;
    // Neighbouring k lie srcCol elements apart in the source, so each i reads from up to 32
    // distant places; the next i reads right beside them, while those cache lines are still
    // loaded.
    for (std::int64_t k0 = 0; k0 < n2; k0 += B) {
        const std::int64_t k1 = std::min(k0 + B, n2);
        for (std::int64_t i = i0; i < i1; ++i) {
            const T* from = src + i;
            T* to = dst + i * dstRow;
            for (std::int64_t k = k0; k < k1; ++k) to[k] = from[k * srcCol];
        }
    }
}

}  // namespace

void transposeColumnMajorSlab(const SlabBlock& block, void* out, std::size_t itemSize, std::int64_t d0,
                              std::int64_t d1, std::int64_t d2) {
    constexpr std::int64_t B = 32;
    // Rounded up, so a short last tile covers the rest: d0 = 70 gives 3 tiles, the last with
    // columns 64 to 69.
    const std::int64_t iBlocks = (d0 + B - 1) / B;
    const std::int64_t rows = block.rows, planes = block.planes;
    auto run = [&](auto tag) {
        using T = decltype(tag);
        const T* src = static_cast<const T*>(block.data);
        T* dst = static_cast<T*>(out) + block.firstRow * d2 + block.firstPlane;
        // Tile (j, ib): row j of the block, columns ib * B .. ib * B + B - 1.
        const auto tiles = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t t = from; t < to; ++t) {
                const std::int64_t j = t / iBlocks, ib = t % iBlocks;
                // The source steps by the block's own rows, the target by the full d1. For a whole
                // (2, 3, 4) array, element (1, 1, 2) is read at 2 + 1 + 2 * 6 = 15 and written at
                // 4 + 12 + 2 = 18, its C-order place.
                transposeTile(src + d0 * j, dst + j * d2, ib * B, std::min(ib * B + B, d0), planes, d0 * rows, d1 * d2);
            }
        };
        // Up to 65536 elements are done on the calling thread, where splitting the work would gain
        // little.
        if (d0 * rows * planes <= (1 << 16)) {
            tiles(0, rows * iBlocks);
            return;
        }
        // Tiles write separate elements of out, so they need no lock and may run in any order.
        tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, rows * iBlocks, 8),
                          [&](const tbb::blocked_range<std::int64_t>& r) { tiles(r.begin(), r.end()); });
    };
    // Elements move as unsigned integers of their width, so floats keep their exact bits. Sizes
    // other than 1, 2 and 4 are handled as 8.
    switch (itemSize) {
    case 1: run(std::uint8_t{}); break;
    case 2: run(std::uint16_t{}); break;
    case 4: run(std::uint32_t{}); break;
    default: run(std::uint64_t{}); break;
    }
}

ArrayPtr fromColumnMajor(const void* data, DType dtype, const Shape& shape) {
    const auto nd = shape.size();
    if (nd <= 3) {
        // The memory can stay uninitialized because the branches below write every element.
        ArrayBuilder b(dtype, shape, Buffer::Uninitialized{});
        const auto n = b.size();
        if (n == 0) return std::move(b).finish();
        if (nd <= 1) {
            std::memcpy(b.raw(), data, static_cast<std::size_t>(n) * dtypeSize(dtype));
            return std::move(b).finish();
        }
        // (d0, d1, d2): for each middle index j, the (i, k) plane.
        const std::int64_t d0 = shape[0], d1 = nd == 3 ? shape[1] : 1, d2 = shape[nd - 1];
        transposeColumnMajorSlab({data, 0, d2, 0, d1}, b.raw(), dtypeSize(dtype), d0, d1, d2);
        return std::move(b).finish();
    }
    const std::int64_t n = shapeSize(shape);
    // Higher ranks: a strided view of the column-major elements, copied in C order.
    std::vector<std::int64_t> strides(nd, 1);
    // The first axis varies fastest: shape (2, 3, 4, 5) gives strides 1, 2, 6, 24.
    for (std::size_t k = 1; k < nd; ++k) strides[k] = strides[k - 1] * shape[k - 1];
    auto buffer = std::make_shared<Buffer>(data, static_cast<std::size_t>(n) * dtypeSize(dtype), nullptr);
    // The view only borrows data, so the copy is also what lets the result outlive the caller's
    // memory.
    return NdArray::fromBuffer(dtype, shape, strides, 0, buffer)->copy();
}

// The caller must keep data alive for as long as the array is used.
ArrayPtr borrowedArray(const void* data, DType dtype, const Shape& shape) {
    auto memory = std::make_shared<const Buffer>(data, static_cast<std::size_t>(shapeSize(shape)) * dtypeSize(dtype), nullptr);
    return NdArray::fromBuffer(dtype, shape, contiguousStrides(shape), 0, std::move(memory));
}

// out must have room for all elements of a, in its own element type.
void toColumnMajor(const NdArray& a, void* out) {
    if (a.size() == 0) return;
    // The column-major order of `a` is the C order of its reversed-axes view.
    std::vector<int> axes(static_cast<std::size_t>(a.ndim()));
    for (int k = 0; k < a.ndim(); ++k) axes[static_cast<std::size_t>(k)] = a.ndim() - 1 - k;
    // A 2 x 3 array holding 1 2 3 / 4 5 6 becomes a 3 x 2 view, read row by row as 1 4 2 5 3 6.
    const auto t = a.transpose(axes);
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* dst = static_cast<T*>(out);
        forEachRun<T>(*t, [&](const T* p, std::int64_t stride, std::int64_t count) {
            // dst carries on from one run to the next, so the result relies on the runs coming one
            // after another in C order.
            for (std::int64_t i = 0; i < count; ++i) *dst++ = p[i * stride];
        });
    });
}

}  // namespace fileio
}  // namespace qorvex
