// Before Qt: TBB names a member "emit", which Qt defines as a macro.
#include <tbb/parallel_for.h>

#include "qorvex/core/ndarray.h"

#include "qorvex/core/errors.h"

#include <QStringList>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <numeric>

namespace qorvex {

namespace {
// Every NdArray object takes its own number, views included, so two views of one buffer differ in
// serial.
std::atomic<std::uint64_t> g_nextSerial{1};
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Pages of a large buffer are placed in slices of this size.
constexpr std::size_t kPlacedSlice = std::size_t{32} << 20;
// Zero buffers from this size on are mappings of their own.
constexpr std::size_t kMappedBytes = std::size_t{256} << 10;

// Negative axes are not counted from the end; -1 throws.
void checkAxis(int axis, int ndim) {
    if (axis < 0 || axis >= ndim)
        throw ValueError(QStringLiteral("axis %1 is out of bounds for an array of dimension %2")
                             .arg(axis)
                             .arg(ndim));
}
}  // namespace

// ---- Buffer ----------------------------------------------------------------

namespace {

// Volume-sized buffers come in 2 MiB pages: far fewer page faults when a
// kernel first writes them.
bool inHugePages(std::size_t bytes) { return bytes >= 4 * kHugePage; }

std::byte* allocate(std::size_t bytes) {
    const bool huge = inHugePages(bytes);
    const std::size_t align = huge ? kHugePage : kAlignment;
    // aligned_alloc takes a size that is a multiple of the alignment. With 64-byte alignment, 100
    // bytes become 128 and 0 bytes become 64.
    const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (!p) throw std::bad_alloc();
    // Only a hint: the result is ignored, and the buffer works with ordinary pages too.
    if (huge) madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<std::byte*>(p);
}

// The kernel places (and zeroes) a fresh buffer's pages at their first
// write, one at a time on the writing thread; on a virtual machine that can
// take longer than the write itself. A buffer its writer fills whole gets
// its pages placed up front, on all cores.
void placePages(std::byte* data, std::size_t bytes) {
    // The start is rounded up and the end down, so only huge pages lying wholly inside the buffer
    // are touched. The edges get their pages at the first write.
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) / kHugePage * kHugePage;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / kHugePage * kHugePage;
    if (end <= first) return;
    // Rounded up, with the last slice cut short by the min below: 80 MiB gives three slices of 32,
    // 32 and 16 MiB.
    const std::size_t slices = (end - first + kPlacedSlice - 1) / kPlacedSlice;
    tbb::parallel_for(std::size_t{0}, slices, [&](std::size_t i) {
        const std::uintptr_t from = first + i * kPlacedSlice;
        // A failure is ignored, since the pages are then simply placed when they are first
        // written.
        madvise(reinterpret_cast<void*>(from), std::min<std::uintptr_t>(kPlacedSlice, end - from), MADV_POPULATE_WRITE);
    });
}

std::atomic<bool> g_sharedMemory{false};

// A fresh memfd of `bytes` (reading as zero), mapped: its descriptor in `fd`.
std::byte* mapSharedMemory(std::size_t bytes, int& fd) {
    fd = memfd_create("qorvex-array", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) throw std::bad_alloc();
    // A new memfd has length 0, and touching a mapping beyond the end of its file raises SIGBUS,
    // so the file is sized before it is mapped.
    void* p = ftruncate(fd, static_cast<off_t>(bytes)) == 0 ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (p == MAP_FAILED) {
        // The Buffer constructor is about to fail, so its destructor will not run and the
        // descriptor has to be closed here.
        close(fd);
        throw std::bad_alloc();
    }
    if (inHugePages(bytes)) madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<std::byte*>(p);
}

}  // namespace

// The switch covers the whole process and is read when a buffer is constructed, so buffers that
// already exist stay where they are.
void Buffer::placeInSharedMemory() { g_sharedMemory = true; }

// For callers that overwrite every byte: memory from allocate() holds arbitrary contents.
Buffer::Buffer(std::size_t bytes, Uninitialized) : m_size(bytes), m_owned(true) {
    if (bytes >= kMappedBytes && g_sharedMemory.load()) {
        m_data = mapSharedMemory(bytes, m_memfd);
        // Tells the destructor to unmap the memory instead of freeing it.
        m_mapped = true;
    } else {
        m_data = allocate(bytes);
    }
    // Placing pages early pays off only because the whole buffer is about to be written; the
    // zeroing constructor leaves it out.
    if (inHugePages(bytes)) placePages(mutableData(), bytes);
}

Buffer::Buffer(std::size_t bytes) : m_size(bytes), m_owned(true), m_zeros(true) {
    if (bytes >= kMappedBytes && g_sharedMemory.load()) {
        m_data = mapSharedMemory(bytes, m_memfd);
        m_mapped = true;
        return;
    }
    if (bytes < kMappedBytes) {
        // calloc may return null for a size of 0, which would look like a failure, so at least one
        // byte is requested.
        void* p = std::calloc(std::max<std::size_t>(bytes, 1), 1);
        if (!p) throw std::bad_alloc();
        m_data = static_cast<std::byte*>(p);
        return;
    }
    // A fresh anonymous mapping reads as zero and costs nothing until a page
    // is written: on a virtual machine a page fault costs far more than its
    // memset, and much of a zero buffer (an empty set of curves) is never
    // written.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (inHugePages(bytes)) madvise(p, bytes, MADV_HUGEPAGE);
    m_data = static_cast<std::byte*>(p);
    m_mapped = true;
}

// The memory stays the property of `owner`, which is held for as long as the buffer lives.
Buffer::Buffer(const void* data, std::size_t bytes, std::shared_ptr<const void> owner)
    : m_data(static_cast<const std::byte*>(data)), m_size(bytes), m_owner(std::move(owner)) {}

Buffer::~Buffer() {
    // Closing the descriptor does not end the mapping, so it may come before munmap.
    if (m_memfd >= 0) close(m_memfd);
    // Mapped buffers are marked as owned as well, so m_mapped must be tested first; free() on
    // mapped memory is undefined.
    if (m_mapped) munmap(const_cast<std::byte*>(m_data), m_size);
    else if (m_owned) std::free(const_cast<std::byte*>(m_data));
}

// ---- shapes ----------------------------------------------------------------

std::int64_t shapeSize(const Shape& shape) {
    // An empty shape gives 1, the single element of a 0-D array.
    std::int64_t n = 1;
    for (auto d : shape) {
        if (d < 0) throw ValueError(QStringLiteral("negative dimensions are not allowed"));
        // The division detects an overflow before the multiplication could cause it, and d == 0 is
        // left out to avoid dividing by zero.
        if (d != 0 && n > std::numeric_limits<std::int64_t>::max() / d)
            throw ValueError(QStringLiteral("array is too big"));
        n *= d;
    }
    return n;
}

// Strides count elements, not bytes, with the last axis varying fastest: shape {2, 3, 4} gives
// {12, 4, 1}.
std::vector<std::int64_t> contiguousStrides(const Shape& shape) {
    std::vector<std::int64_t> s(shape.size(), 1);
    // A dimension of 0 counts as 1 here so that the strides before it do not collapse to 0: {2, 0,
    // 4} gives {4, 4, 1}.
    for (int k = static_cast<int>(shape.size()) - 2; k >= 0; --k) s[k] = s[k + 1] * std::max<std::int64_t>(shape[k + 1], 1);
    return s;
}

QString shapeText(const Shape& shape) {
    QStringList parts;
    for (auto d : shape) parts << QString::number(d);
    // A one-dimensional shape gets a trailing comma, "(5,)", as Python writes it; an empty one
    // gives "()".
    if (shape.size() == 1) return QStringLiteral("(%1,)").arg(parts.front());
    return QStringLiteral("(%1)").arg(parts.join(QStringLiteral(", ")));
}

// ---- ArrayBuilder ----------------------------------------------------------

namespace {
// shapeSize guards the element count; this also guards the product with the element size.
std::size_t byteSize(DType dtype, const Shape& shape) {
    const auto n = shapeSize(shape);
    if (static_cast<std::uint64_t>(n) > std::numeric_limits<std::size_t>::max() / dtypeSize(dtype))
        throw ValueError(QStringLiteral("array is too big"));
    return static_cast<std::size_t>(n) * dtypeSize(dtype);
}
}  // namespace

ArrayBuilder::ArrayBuilder(DType dtype, Shape shape) : m_dtype(dtype), m_shape(std::move(shape)) {
    m_buffer = std::make_shared<Buffer>(byteSize(m_dtype, m_shape));
}

// The caller must write every element before finish(), as nothing is zeroed here.
ArrayBuilder::ArrayBuilder(DType dtype, Shape shape, Buffer::Uninitialized tag)
    : m_dtype(dtype), m_shape(std::move(shape)) {
    m_buffer = std::make_shared<Buffer>(byteSize(m_dtype, m_shape), tag);
}

std::int64_t ArrayBuilder::size() const { return shapeSize(m_shape); }

ArrayPtr ArrayBuilder::finish() && {
    // Computed before m_shape is moved from. finish() gives away the shape and the buffer, so the
    // builder is spent afterwards.
    auto strides = contiguousStrides(m_shape);
    return std::make_shared<const NdArray>(m_dtype, std::move(m_shape), std::move(strides), 0,
                                           std::move(m_buffer));
}

// ---- NdArray ---------------------------------------------------------------

NdArray::NdArray(DType dtype, Shape shape, std::vector<std::int64_t> strides, std::int64_t offset,
                 std::shared_ptr<const Buffer> buffer)
    : m_dtype(dtype),
      m_shape(std::move(shape)),
      m_strides(std::move(strides)),
      m_offset(offset),
      m_buffer(std::move(buffer)),
      m_serial(g_nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

ArrayPtr NdArray::fromBuffer(DType dtype, Shape shape, std::vector<std::int64_t> strides,
                             std::int64_t offset, std::shared_ptr<const Buffer> buffer) {
    if (!buffer) throw ValueError(QStringLiteral("array without a buffer"));
    if (strides.size() != shape.size()) throw ValueError(QStringLiteral("strides do not match the shape"));
    const auto n = shapeSize(shape);
    if (n > 0) {
        // The lowest and highest element reached must both lie in the buffer.
        std::int64_t lo = offset, hi = offset;
        // Positive strides raise the highest element reached and negative ones lower the lowest.
        // Shape {2, 3} with strides {3, -1} and offset 2 reaches elements 0 to 5, so the buffer
        // must hold at least six.
        for (std::size_t k = 0; k < shape.size(); ++k) {
            const std::int64_t reach = (shape[k] - 1) * strides[k];
            (reach < 0 ? lo : hi) += reach;
        }
        const auto elements = static_cast<std::int64_t>(buffer->size() / dtypeSize(dtype));
        if (lo < 0 || hi >= elements) throw ValueError(QStringLiteral("array view lies outside its buffer"));
    }
    return std::make_shared<const NdArray>(dtype, std::move(shape), std::move(strides), offset, std::move(buffer));
}

ArrayPtr NdArray::zeros(DType dtype, Shape shape) { return ArrayBuilder(dtype, std::move(shape)).finish(); }

std::int64_t NdArray::size() const { return shapeSize(m_shape); }

bool NdArray::isContiguous() const {
    std::int64_t expected = 1;
    for (int k = ndim() - 1; k >= 0; --k) {
        // An axis of length 1 is never stepped along, so its stride does not matter.
        if (m_shape[k] != 1 && m_strides[k] != expected) return false;
        expected *= m_shape[k];
    }
    return true;
}

// The result is relative to the array's first element and does not include m_offset. Negative
// indices are refused, unlike in take() and slice().
std::int64_t NdArray::elementOffset(std::span<const std::int64_t> index) const {
    if (static_cast<int>(index.size()) != ndim()) throw ValueError(QStringLiteral("wrong number of indices"));
    std::int64_t off = 0;
    for (std::size_t k = 0; k < index.size(); ++k) {
        if (index[k] < 0 || index[k] >= m_shape[k]) throw ValueError(QStringLiteral("index out of range"));
        off += index[k] * m_strides[k];
    }
    return off;
}

// 64-bit integers beyond 2^53 may be rounded by the conversion to double.
double NdArray::valueAt(std::span<const std::int64_t> index) const {
    return visitDType(m_dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return static_cast<double>(at<T>(index));
    });
}

// Shares the buffer and checks no bounds, unlike fromBuffer(), so callers must pass a layout that
// stays within the elements of this array.
ArrayPtr NdArray::view(Shape shape, std::vector<std::int64_t> strides, std::int64_t offset) const {
    return std::make_shared<const NdArray>(m_dtype, std::move(shape), std::move(strides), offset, m_buffer);
}

ArrayPtr NdArray::transpose(const std::vector<int>& axes) const {
    if (static_cast<int>(axes.size()) != ndim()) throw ValueError(QStringLiteral("axes don't match array"));
    std::vector<bool> seen(axes.size(), false);
    Shape shape;
    std::vector<std::int64_t> strides;
    for (int a : axes) {
        checkAxis(a, ndim());
        // Together with the length and range checks this ensures that each axis is used exactly
        // once.
        if (seen[a]) throw ValueError(QStringLiteral("repeated axis in transpose"));
        seen[a] = true;
        shape.push_back(m_shape[a]);
        strides.push_back(m_strides[a]);
    }
    return view(std::move(shape), std::move(strides), m_offset);
}

ArrayPtr NdArray::flip(int axis) const {
    checkAxis(axis, ndim());
    auto strides = m_strides;
    std::int64_t offset = m_offset;
    // Starts at the last element and walks backwards: five elements with stride 1 and offset 0
    // become offset 4 and stride -1. An empty axis has no last element, so its offset stays.
    if (m_shape[axis] > 0) offset += (m_shape[axis] - 1) * strides[axis];
    strides[axis] = -strides[axis];
    return view(m_shape, std::move(strides), offset);
}

ArrayPtr NdArray::slice(int axis, std::int64_t start, std::int64_t stop, std::int64_t step) const {
    checkAxis(axis, ndim());
    if (step <= 0) throw ValueError(QStringLiteral("slice step must be positive"));
    const std::int64_t n = m_shape[axis];
    // Negative positions count from the end, then everything is clamped to 0..n. With n = 10,
    // start -3, stop 20 and step 2 become 7 and 10, which gives a count of 2: elements 7 and 9.
    auto clampIndex = [n](std::int64_t i) { return std::clamp<std::int64_t>(i < 0 ? i + n : i, 0, n); };
    start = clampIndex(start);
    stop = clampIndex(stop);
    const std::int64_t count = stop > start ? (stop - start + step - 1) / step : 0;
    auto shape = m_shape;
    auto strides = m_strides;
    shape[axis] = count;
    // An empty slice keeps the old offset, so a start equal to n does not move it past the data.
    const std::int64_t offset = m_offset + (count > 0 ? start * m_strides[axis] : 0);
    strides[axis] = m_strides[axis] * step;
    return view(std::move(shape), std::move(strides), offset);
}

// Drops the axis from the result. An index of -1 means the last element, but one out of range
// throws, where slice() would clamp it.
ArrayPtr NdArray::take(int axis, std::int64_t index) const {
    checkAxis(axis, ndim());
    if (index < 0) index += m_shape[axis];
    if (index < 0 || index >= m_shape[axis]) throw ValueError(QStringLiteral("index out of range"));
    auto shape = m_shape;
    auto strides = m_strides;
    const std::int64_t offset = m_offset + index * m_strides[axis];
    shape.erase(shape.begin() + axis);
    strides.erase(strides.begin() + axis);
    return view(std::move(shape), std::move(strides), offset);
}

ArrayPtr NdArray::reshape(Shape shape) const {
    if (shapeSize(shape) != size()) throw ValueError(QStringLiteral("cannot reshape array of size %1 into shape %2")
                                                         .arg(size())
                                                         .arg(qorvex::shapeText(shape)));
    // The new strides assume packed elements, so any other layout is copied first. The offset must
    // come from `base`, as a copy starts at 0.
    const auto base = contiguous();
    return base->view(shape, contiguousStrides(shape), base->m_offset);
}

// Returns a view that walks the buffer forwards with the largest steps outermost: strides {1, 3}
// become {3, 1}. No data is copied, but the axes may be reordered or reversed, so it suits work
// that does not depend on positions.
ArrayPtr NdArray::memoryOrder() const {
    ArrayPtr v = shared_from_this();
    for (int k = 0; k < ndim(); ++k)
        if (m_strides[k] < 0) v = v->flip(k);
    std::vector<int> axes(static_cast<std::size_t>(ndim()));
    std::iota(axes.begin(), axes.end(), 0);
    // The stable sort keeps axes with equal strides in their original order.
    std::stable_sort(axes.begin(), axes.end(), [&](int a, int b) { return v->m_strides[a] > v->m_strides[b]; });
    return v->transpose(axes);
}

ArrayPtr NdArray::contiguous() const {
    if (isContiguous()) return shared_from_this();
    return copy();
}

ArrayPtr NdArray::copy() const { return astype(m_dtype); }

// Makes a new packed array even when the type stays the same, which copy() relies on.
ArrayPtr NdArray::astype(DType dtype) const {
    ArrayBuilder b(dtype, m_shape, Buffer::Uninitialized{});
    visitDType(m_dtype, [&](auto srcTag) {
        using S = typename decltype(srcTag)::type;
        visitDType(dtype, [&](auto dstTag) {
            using D = typename decltype(dstTag)::type;
            D* out = b.data<D>();
            // `out` only moves forwards, so the runs must arrive in index order with the last axis
            // fastest.
            forEachRun<S>(*this, [&](const S* p, std::int64_t stride, std::int64_t n) {
                // Only packed runs of an unchanged type can be copied as bytes; all others are
                // converted element by element.
                if (stride == 1 && std::is_same_v<S, D>) {
                    std::memcpy(static_cast<void*>(out), static_cast<const void*>(p), static_cast<std::size_t>(n) * sizeof(D));
                    out += n;
                    return;
                }
                // A float converted to an integer type is cut towards zero, 2.7 to 2, and a
                // conversion to bool gives true for everything but 0.
                for (std::int64_t i = 0; i < n; ++i) *out++ = static_cast<D>(p[i * stride]);
            });
        });
    });
    return std::move(b).finish();
}

QString NdArray::shapeText() const { return qorvex::shapeText(m_shape); }

}  // namespace qorvex
