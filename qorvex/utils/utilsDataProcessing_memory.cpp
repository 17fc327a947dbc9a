// Storage for the volumes the kernels make.

#include "qorvex/utils/utilsDataProcessing_kernels.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace qorvex::dataprocessing {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kCacheLine = 64;

}  // namespace

UninitializedArray::UninitializedArray(DType dtype, Shape shape) : m_dtype(dtype), m_shape(std::move(shape)) {
    const std::size_t bytes = static_cast<std::size_t>(shapeSize(m_shape)) * dtypeSize(dtype);
    const bool huge = bytes >= 4 * kHugePage;
    const std::size_t align = huge ? kHugePage : kCacheLine;
    const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (!p) throw std::bad_alloc();
    std::shared_ptr<const void> owner(p, [](const void* q) { std::free(const_cast<void*>(q)); });
    // Before the first touch, so that the pages come in 2 MiB at a time.
    if (huge) madvise(p, rounded, MADV_HUGEPAGE);
    m_data = p;
    m_buffer = std::make_shared<const Buffer>(p, bytes, std::move(owner));
}

ArrayPtr UninitializedArray::finish() && {
    return NdArray::fromBuffer(m_dtype, m_shape, contiguousStrides(m_shape), 0, std::move(m_buffer));
}

}  // namespace qorvex::dataprocessing
