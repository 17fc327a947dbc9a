#include "qorvex/python/array_copy.h"

#include <cstring>
#include <cstdlib>

namespace qorvex::python {

namespace {

constexpr std::int64_t kTile = 64;

struct Layout {
    Shape shape;
    std::vector<std::int64_t> src;  // source strides, elements
    std::vector<std::int64_t> dst;  // C-order strides of the copy
};

// Source and destination offsets of the index that `linear` names over the
// axes in `axes` (C order among them).
inline void offsets(const Layout& l, const std::vector<int>& axes, std::int64_t linear, std::int64_t& s, std::int64_t& d) {
    s = 0;
    d = 0;
    for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
        const auto k = static_cast<std::size_t>(*it);
        const std::int64_t i = linear % l.shape[k];
        linear /= l.shape[k];
        s += i * l.src[k];
        d += i * l.dst[k];
    }
}

// The last axis is copied as whole rows.
template <class T> void copyRows(const T* src, T* dst, const Layout& l) {
    const int last = static_cast<int>(l.shape.size()) - 1;
    const std::int64_t inner = l.shape[static_cast<std::size_t>(last)];
    const std::int64_t step = l.src[static_cast<std::size_t>(last)];
    std::vector<int> outer(static_cast<std::size_t>(last));
    for (int k = 0; k < last; ++k) outer[static_cast<std::size_t>(k)] = k;
    std::int64_t rows = 1;
    for (int k = 0; k < last; ++k) rows *= l.shape[static_cast<std::size_t>(k)];
#pragma omp parallel for schedule(static)
    for (std::int64_t r = 0; r < rows; ++r) {
        std::int64_t s = 0, d = 0;
        offsets(l, outer, r, s, d);
        const T* from = src + s;
        T* to = dst + d;
        if (step == 1) {
            std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), static_cast<std::size_t>(inner) * sizeof(T));
        } else {
            for (std::int64_t i = 0; i < inner; ++i) to[i] = from[i * step];
        }
    }
}

// Tiles of axis `j` (the source's fastest) by the last axis. Each tile is
// read in runs along j into a small buffer, then written in runs along the
// last axis, so every cache line of either array is touched once per tile
// (strides of a power of two would otherwise evict each other).
template <class T> void copyTiles(const T* src, T* dst, const Layout& l, int j) {
    const auto nd = static_cast<int>(l.shape.size());
    const auto J = static_cast<std::size_t>(j);
    const auto L = static_cast<std::size_t>(nd - 1);
    std::vector<int> outer;
    std::int64_t outerCount = 1;
    for (int k = 0; k < nd - 1; ++k)
        if (k != j) {
            outer.push_back(k);
            outerCount *= l.shape[static_cast<std::size_t>(k)];
        }
    const std::int64_t nj = l.shape[J], nl = l.shape[L];
    const std::int64_t sj = l.src[J], sl = l.src[L], dj = l.dst[J];
    // One task per band of kTile positions on the last axis: its source is
    // a compact region (the band's runs along j lie side by side), read
    // whole while the band is copied.
    const std::int64_t lBlocks = (nl + kTile - 1) / kTile;
#pragma omp parallel for schedule(static)
    for (std::int64_t t = 0; t < outerCount * lBlocks; ++t) {
        T tile[kTile * kTile];
        std::int64_t s = 0, d = 0;
        offsets(l, outer, t / lBlocks, s, d);
        const std::int64_t l0 = (t % lBlocks) * kTile, nB = std::min(kTile, nl - l0);
        for (std::int64_t j0 = 0; j0 < nj; j0 += kTile) {
            const std::int64_t nA = std::min(kTile, nj - j0);
            for (std::int64_t b = 0; b < nB; ++b) {
                const T* from = src + s + j0 * sj + (l0 + b) * sl;
                T* row = tile + b * kTile;
                for (std::int64_t a = 0; a < nA; ++a) row[a] = from[a * sj];
            }
            for (std::int64_t a = 0; a < nA; ++a) {
                T* to = dst + d + (j0 + a) * dj + l0;
                for (std::int64_t b = 0; b < nB; ++b) to[b] = tile[b * kTile + a];
            }
        }
    }
}

// The array's axes with neighbours merged wherever the source steps over
// the inner one exactly (a crop or a reversed outer axis then copies whole
// frames at a time); axes of extent 1 dropped.
Layout mergedLayout(const NdArray& a) {
    Layout l;
    for (int k = 0; k < a.ndim(); ++k) {
        const std::int64_t n = a.dim(k), stride = a.strides()[static_cast<std::size_t>(k)];
        if (n == 1) continue;
        if (!l.shape.empty() && l.src.back() == stride * n) {
            l.shape.back() *= n;
            l.src.back() = stride;
        } else {
            l.shape.push_back(n);
            l.src.push_back(stride);
        }
    }
    if (l.shape.empty()) {
        l.shape.push_back(1);
        l.src.push_back(1);
    }
    l.dst = contiguousStrides(l.shape);
    return l;
}

template <class T> void copyStrided(const NdArray& a, void* out) {
    const Layout l = mergedLayout(a);
    const T* src = reinterpret_cast<const T*>(a.buffer()->data()) + a.offset();
    T* dst = static_cast<T*>(out);
    const auto nd = static_cast<int>(l.shape.size());
    const std::int64_t last = std::llabs(l.src[static_cast<std::size_t>(nd - 1)]);
    int fastest = -1;
    for (int k = 0; k < nd - 1; ++k) {
        const auto K = static_cast<std::size_t>(k);
        if (l.shape[K] > 1 && std::llabs(l.src[K]) < last &&
            (fastest < 0 || std::llabs(l.src[K]) < std::llabs(l.src[static_cast<std::size_t>(fastest)])))
            fastest = k;
    }
    if (fastest < 0 || last <= 1) copyRows(src, dst, l);
    else copyTiles(src, dst, l, fastest);
}

}  // namespace

void copyToCOrder(const NdArray& array, void* out) {
    if (array.size() == 0) return;
    switch (array.itemSize()) {
    case 1: copyStrided<std::uint8_t>(array, out); break;
    case 2: copyStrided<std::uint16_t>(array, out); break;
    case 4: copyStrided<std::uint32_t>(array, out); break;
    default: copyStrided<std::uint64_t>(array, out); break;
    }
}

ArrayPtr contiguousArray(const ArrayPtr& array) {
    if (!array || array->isContiguous()) return array;
    ArrayBuilder out(array->dtype(), array->shape(), Buffer::Uninitialized{});
    copyToCOrder(*array, out.raw());
    return std::move(out).finish();
}

void makeArraysContiguous(Value& value) {
    switch (value.kind()) {
    case Value::Kind::Array: value = Value(contiguousArray(value.asArray())); break;
    case Value::Kind::List:
        for (auto& item : value.asList()) makeArraysContiguous(item);
        break;
    case Value::Kind::Dict:
        for (int i = 0; i < value.asDict().size(); ++i) makeArraysContiguous(value.asDict().valueAt(i));
        break;
    default: break;
    }
}

}  // namespace qorvex::python
