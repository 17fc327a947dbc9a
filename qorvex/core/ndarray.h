#pragma once
// Immutable n-dimensional arrays with strided views.
//
// An NdArray is an element type, a shape, strides in elements (possibly
// negative), an offset and a shared, read-only buffer. Transpose, flip and
// slices are views on the same buffer; every change makes a new array. Arrays
// travel as ArrayPtr; each carries a process-unique serial so that "the same
// object" can be told apart from "an equal array" without comparing addresses.

#include "qorvex/core/dtype.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <algorithm>
#include <span>
#include <stdexcept>
#include <vector>

namespace qorvex {

class NdArray;
using ArrayPtr = std::shared_ptr<const NdArray>;
using Shape = std::vector<std::int64_t>;

// Raw storage shared by an array and its views. `owner` keeps foreign memory
// (a NumPy buffer, a mapped file) alive; otherwise the buffer owns its bytes.
class Buffer {
public:
    explicit Buffer(std::size_t bytes);  // zero-filled
    struct Uninitialized {};
    Buffer(std::size_t bytes, Uninitialized);  // for writers that fill every byte
    Buffer(const void* data, std::size_t bytes, std::shared_ptr<const void> owner);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    const std::byte* data() const { return m_data; }
    std::byte* mutableData() {
        m_zeros.store(false, std::memory_order_relaxed);  // writers may ask from several threads
        return const_cast<std::byte*>(m_data);
    }
    std::size_t size() const { return m_size; }
    // In a process that hands its arrays to another by descriptor (the HDF5
    // reader process): from now on, buffers of a mapping's size are placed in
    // shared memory (a memfd) that the other process can map.
    static void placeInSharedMemory();
    // The memfd holding this buffer's bytes from its start, -1 when the
    // buffer is not in shared memory.
    int sharedMemory() const { return m_memfd; }
    // True while a zero-filled buffer was never handed out for writing:
    // every byte is zero then, known without reading them (false says
    // nothing).
    bool knownZeros() const { return m_zeros.load(std::memory_order_relaxed); }

private:
    const std::byte* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_owned = false;
    bool m_mapped = false;  // owned as a mapping of its own
    int m_memfd = -1;
    std::atomic<bool> m_zeros{false};
    std::shared_ptr<const void> m_owner;
};

// Fills a fresh contiguous (C-order) array, then hands it out immutable.
class ArrayBuilder {
public:
    ArrayBuilder(DType dtype, Shape shape);  // zero-filled
    // Leaves the elements unset: for readers and kernels that write every one.
    ArrayBuilder(DType dtype, Shape shape, Buffer::Uninitialized);
    DType dtype() const { return m_dtype; }
    const Shape& shape() const { return m_shape; }
    std::int64_t size() const;
    void* raw() { return m_buffer->mutableData(); }
    template <class T> T* data() { return reinterpret_cast<T*>(m_buffer->mutableData()); }
    const Buffer& buffer() const { return *m_buffer; }
    ArrayPtr finish() &&;

private:
    DType m_dtype;
    Shape m_shape;
    std::shared_ptr<Buffer> m_buffer;
};

class NdArray : public std::enable_shared_from_this<NdArray> {
public:
    // Wraps `buffer` with explicit strides (elements) and offset (elements).
    // Throws ValueError when any element would lie outside the buffer.
    static ArrayPtr fromBuffer(DType dtype, Shape shape, std::vector<std::int64_t> strides,
                               std::int64_t offset, std::shared_ptr<const Buffer> buffer);
    static ArrayPtr zeros(DType dtype, Shape shape);
    template <class T> static ArrayPtr fromVector(Shape shape, const std::vector<T>& values);
    template <class T> static ArrayPtr full(Shape shape, T value);

    DType dtype() const { return m_dtype; }
    const Shape& shape() const { return m_shape; }
    const std::vector<std::int64_t>& strides() const { return m_strides; }
    std::int64_t offset() const { return m_offset; }
    int ndim() const { return static_cast<int>(m_shape.size()); }
    std::int64_t dim(int axis) const { return m_shape.at(static_cast<std::size_t>(axis)); }
    std::int64_t size() const;
    std::size_t itemSize() const { return dtypeSize(m_dtype); }
    std::uint64_t serial() const { return m_serial; }
    const std::shared_ptr<const Buffer>& buffer() const { return m_buffer; }
    bool isContiguous() const;  // C order, no gaps, positive strides
    // Every element is known to be zero without reading one (an array of
    // zeros() and its views); false says nothing.
    bool knownZeros() const { return m_buffer->knownZeros(); }

    // Pointer to the element at index (0, ..., 0); valid for any strides.
    template <class T> const T* origin() const {
        return reinterpret_cast<const T*>(m_buffer->data()) + m_offset;
    }
    template <class T> T at(std::span<const std::int64_t> index) const {
        return *(origin<T>() + elementOffset(index));
    }
    template <class T> T at(std::initializer_list<std::int64_t> index) const {
        return at<T>(std::span<const std::int64_t>(index.begin(), index.size()));
    }
    double valueAt(std::span<const std::int64_t> index) const;  // converted to double
    std::int64_t elementOffset(std::span<const std::int64_t> index) const;

    // Views (share the buffer)
    ArrayPtr transpose(const std::vector<int>& axes) const;  // axis i of the result = axis axes[i]
    ArrayPtr flip(int axis) const;
    ArrayPtr slice(int axis, std::int64_t start, std::int64_t stop, std::int64_t step = 1) const;
    ArrayPtr take(int axis, std::int64_t index) const;  // drops the axis
    ArrayPtr reshape(Shape shape) const;                // contiguous arrays only view; others copy
    // The same elements with axes reordered and flipped so that iteration
    // walks memory forwards; for reductions where element order is irrelevant.
    ArrayPtr memoryOrder() const;

    // Copies
    ArrayPtr contiguous() const;  // this very array when already contiguous
    ArrayPtr copy() const;        // always a new buffer
    ArrayPtr astype(DType dtype) const;

    // Contiguous element values in C order, converted.
    template <class T> std::vector<T> toVector() const;

    QString shapeText() const;  // "(128, 1024, 512)"

    NdArray(DType dtype, Shape shape, std::vector<std::int64_t> strides, std::int64_t offset,
            std::shared_ptr<const Buffer> buffer);

private:
    ArrayPtr view(Shape shape, std::vector<std::int64_t> strides, std::int64_t offset) const;

    DType m_dtype;
    Shape m_shape;
    std::vector<std::int64_t> m_strides;
    std::int64_t m_offset;
    std::shared_ptr<const Buffer> m_buffer;
    std::uint64_t m_serial;
};

std::vector<std::int64_t> contiguousStrides(const Shape& shape);
std::int64_t shapeSize(const Shape& shape);  // throws ValueError on overflow or a negative extent
QString shapeText(const Shape& shape);

// Calls f(T* first, stride, count) for each innermost run of elements, in C order.
template <class T, class F> void forEachRun(const NdArray& a, F&& f) {
    const int nd = a.ndim();
    if (a.size() == 0) return;
    const T* base = a.origin<T>();
    if (nd == 0) { f(base, std::int64_t{1}, std::int64_t{1}); return; }
    if (a.isContiguous()) { f(base, std::int64_t{1}, a.size()); return; }
    const auto& shape = a.shape();
    const auto& strides = a.strides();
    const std::int64_t inner = shape[nd - 1];
    const std::int64_t innerStride = strides[nd - 1];
    std::vector<std::int64_t> idx(static_cast<std::size_t>(nd), 0);
    for (;;) {
        std::int64_t off = 0;
        for (int k = 0; k < nd - 1; ++k) off += idx[k] * strides[k];
        f(base + off, innerStride, inner);
        int k = nd - 2;
        for (; k >= 0; --k) {
            if (++idx[k] < shape[k]) break;
            idx[k] = 0;
        }
        if (k < 0) return;
    }
}

template <class T> std::vector<T> NdArray::toVector() const {
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(size()));
    visitDType(m_dtype, [&](auto tag) {
        using S = typename decltype(tag)::type;
        forEachRun<S>(*this, [&](const S* p, std::int64_t stride, std::int64_t n) {
            for (std::int64_t i = 0; i < n; ++i) out.push_back(static_cast<T>(p[i * stride]));
        });
    });
    return out;
}

template <class T> ArrayPtr NdArray::fromVector(Shape shape, const std::vector<T>& values) {
    ArrayBuilder b(dtypeOf<T>(), std::move(shape));
    if (static_cast<std::int64_t>(values.size()) != b.size())
        throw std::invalid_argument("fromVector: value count does not match the shape");
    std::copy(values.begin(), values.end(), b.data<T>());
    return std::move(b).finish();
}

template <class T> ArrayPtr NdArray::full(Shape shape, T value) {
    ArrayBuilder b(dtypeOf<T>(), std::move(shape));
    std::fill_n(b.data<T>(), b.size(), value);
    return std::move(b).finish();
}

}  // namespace qorvex
