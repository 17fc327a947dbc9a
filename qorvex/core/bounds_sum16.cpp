/*
 * Accumulates the minimum, maximum and exact 64-bit sum of runs of 16-bit values. Each add sends
 * whole vector steps through an AVX2 or SSE2 loop and the rest through a scalar loop; both update
 * the same sixteen lanes of lows and highs, which persist between calls until fold reduces them to
 * two values. The lanes are written without a lock, so concurrent adds need separate objects.
 */
#include "qorvex/core/bounds_sum16.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qorvex {

namespace {

template <class T> constexpr std::uint16_t kBias = std::is_unsigned_v<T> ? 0x8000 : 0;

// Flipping the top bit maps unsigned order onto signed order: 0 becomes -32768 and 65535 becomes
// 32767. Signed values pass unchanged, as their bias is 0.
template <class T> std::int16_t biased(T v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v) ^ kBias<T>);
}

template <class T> T unbiased(std::int16_t v) {
    return static_cast<T>(static_cast<std::uint16_t>(v) ^ kBias<T>);
}

// Values one at a time, their bounds in lane 0.
template <class T> std::int64_t addScalar(const T* p, std::int64_t n, std::int16_t* lo, std::int16_t* hi) {
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int16_t b = biased(p[i]);
        lo[0] = std::min(lo[0], b);
        hi[0] = std::max(hi[0], b);
        sum += p[i];
    }
    return sum;
}

#if defined(__x86_64__)
// Each 32-bit lane of a multiply-add by ones gains at most 2^16 in magnitude
// a step: 2^13 steps stay below 2^29.
constexpr std::int64_t kStepsPerChunk = std::int64_t{1} << 13;

// Widens before adding: two chains of up to 2^29 in magnitude can put 2^30 in one lane, which
// still fits 32 bits, but the total of four or eight such lanes may not.
template <class V> std::int64_t laneTotal(V acc) {
    alignas(32) std::int32_t lanes[sizeof(V) / 4];
    std::memcpy(lanes, &acc, sizeof lanes);
    std::int64_t total = 0;
    for (const std::int32_t lane : lanes) total += lane;
    return total;
}

// Sixteen values a step in two chains of 8; the sum is of the biased values.
template <class T> std::int64_t addSse2(const T* p, std::int64_t n, std::int16_t* lo, std::int16_t* hi, std::int64_t& done) {
    const __m128i bias = _mm_set1_epi16(static_cast<short>(kBias<T>));
    const __m128i ones = _mm_set1_epi16(1);
    // The aligned loads and stores rely on the 32-byte alignment of m_lo and m_hi; lo + 8 lies 16
    // bytes further on.
    __m128i lo0 = _mm_load_si128(reinterpret_cast<const __m128i*>(lo)), lo1 = _mm_load_si128(reinterpret_cast<const __m128i*>(lo + 8));
    __m128i hi0 = _mm_load_si128(reinterpret_cast<const __m128i*>(hi)), hi1 = _mm_load_si128(reinterpret_cast<const __m128i*>(hi + 8));
    std::int64_t total = 0, i = 0;
    while (i + 16 <= n) {
        // Rounded down to whole steps and capped at one chunk, after which the 32-bit lanes are
        // emptied into total. With n = 40 the loop ends at 32 and leaves 8 values to the caller.
        const std::int64_t end = i + std::min(kStepsPerChunk * 16, (n - i) / 16 * 16);
        __m128i acc0 = _mm_setzero_si128(), acc1 = acc0;
        for (; i < end; i += 16) {
            const __m128i v0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), bias);
            const __m128i v1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8)), bias);
            lo0 = _mm_min_epi16(lo0, v0);
            lo1 = _mm_min_epi16(lo1, v1);
            hi0 = _mm_max_epi16(hi0, v0);
            hi1 = _mm_max_epi16(hi1, v1);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(v0, ones));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(v1, ones));
        }
        total += laneTotal(_mm_add_epi32(acc0, acc1));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(lo), lo0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lo + 8), lo1);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi), hi0);
    _mm_store_si128(reinterpret_cast<__m128i*>(hi + 8), hi1);
    done = i;
    return total;
}

// Thirty-two values a step in two chains of 16; the sum is of the biased
// values.
template <class T>
__attribute__((target("avx2"))) std::int64_t addAvx2(const T* p, std::int64_t n, std::int16_t* lo, std::int16_t* hi, std::int64_t& done) {
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(kBias<T>));
    const __m256i ones = _mm256_set1_epi16(1);
    // Both chains may start from the same stored lanes, because repeating a value changes no
    // minimum or maximum.
    __m256i lo0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo)), lo1 = lo0;
    __m256i hi0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi)), hi1 = hi0;
    std::int64_t total = 0, i = 0;
    while (i + 32 <= n) {
        const std::int64_t end = i + std::min(kStepsPerChunk * 32, (n - i) / 32 * 32);
        __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
        for (; i < end; i += 32) {
            const __m256i v0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), bias);
            const __m256i v1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 16)), bias);
            lo0 = _mm256_min_epi16(lo0, v0);
            lo1 = _mm256_min_epi16(lo1, v1);
            hi0 = _mm256_max_epi16(hi0, v0);
            hi1 = _mm256_max_epi16(hi1, v1);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(v0, ones));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(v1, ones));
        }
        total += laneTotal(_mm256_add_epi32(acc0, acc1));
    }
    // Fewer than 32 values remain; this half step leaves at most 15 for the scalar loop.
    if (i + 16 <= n) {
        const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), bias);
        lo0 = _mm256_min_epi16(lo0, v);
        hi0 = _mm256_max_epi16(hi0, v);
        total += laneTotal(_mm256_madd_epi16(v, ones));
        i += 16;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo), _mm256_min_epi16(lo0, lo1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi), _mm256_max_epi16(hi0, hi1));
    done = i;
    return total;
}

// Asked once and remembered. addAvx2 holds AVX2 instructions whatever the build targets, so it may
// run only where this returns true.
bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

template <class T> Bounds16<T>::Bounds16() {
    // Opposite extremes let the first value replace both bounds, and leave low above high in an
    // unused lane.
    std::fill(std::begin(m_lo), std::end(m_lo), std::numeric_limits<std::int16_t>::max());
    std::fill(std::begin(m_hi), std::end(m_hi), std::numeric_limits<std::int16_t>::min());
}

template <class T> std::int64_t Bounds16<T>::add(const T* p, std::int64_t n) {
    std::int64_t done = 0, sum = 0;
#if defined(__x86_64__)
    // For sixteen unsigned values of 5 the vectors return 16 * (5 - 32768) = -524208; adding 32768
    // * 16 = 524288 gives 80.
    sum = hasAvx2() ? addAvx2(p, n, m_lo, m_hi, done) : addSse2(p, n, m_lo, m_hi, done);
    // The vectors summed values less the bias.
    sum += std::int64_t{kBias<T>} * done;
#endif
    return sum + addScalar(p + done, n - done, m_lo, m_hi);
}

// The incoming lo and hi take part in the result, and come back as they were if nothing was added.
template <class T> void Bounds16<T>::fold(T& lo, T& hi) const {
    for (int k = 0; k < 16; ++k) {
        if (m_lo[k] > m_hi[k]) continue;  // a lane nothing reached
        lo = std::min(lo, unbiased<T>(m_lo[k]));
        hi = std::max(hi, unbiased<T>(m_hi[k]));
    }
}

template class Bounds16<std::uint16_t>;
template class Bounds16<std::int16_t>;

}  // namespace qorvex
