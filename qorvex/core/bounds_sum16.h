#pragma once
// Bounds and sums of runs of 16-bit integers, the hot loop of a volume's
// summary: the bounds stay in vector lanes over any number of runs and are
// folded into two values once, at the end; each run's sum comes back exact.
// The widest vectors the processor has (AVX2, else SSE2) are chosen at run
// time.

#include <cstdint>
#include <type_traits>

namespace qorvex {

template <class T> class Bounds16 {
    static_assert(std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int16_t>);

public:
    Bounds16();

    // Adds p[0] .. p[n - 1] to the bounds and returns their sum.
    std::int64_t add(const T* p, std::int64_t n);

    // Narrows lo and hi to the bounds of everything added.
    void fold(T& lo, T& hi) const;

private:
    // Unsigned values are kept moved into the signed range (x ^ 0x8000), so
    // that the signed minimum, maximum and multiply-add serve both types.
    alignas(32) std::int16_t m_lo[16];
    alignas(32) std::int16_t m_hi[16];
};

extern template class Bounds16<std::uint16_t>;
extern template class Bounds16<std::int16_t>;

}  // namespace qorvex
