#pragma once
// The per-element kernel behind the grey bytes of display_levels.h, shared by
// the whole-frame and whole-volume conversions and the overlay. Internal to
// the render library.

#include "qorvex/render/display_levels.h"

#include <cstdint>
#include <type_traits>
#include <vector>

namespace qorvex::render::detail {

// Maps values of one element type to grey bytes. Element types of at most
// two bytes go through a table of every possible value, built once per
// mapper; wider types are computed per element, branch-free so that whole
// rows vectorise.
template <class T> class GrayMapper {
public:
    explicit GrayMapper(const Window& w)
        : m_low(w.low), m_high(w.high), m_span(w.high - w.low), m_empty(w.high == w.low) {
        if constexpr (kTabled) {
            m_table.resize(std::size_t{1} << (8 * sizeof(T)));
            for (std::size_t i = 0; i < m_table.size(); ++i)
                m_table[i] = compute(static_cast<double>(fromIndex(i)));
        }
    }

    std::uint8_t operator()(T v) const {
        if constexpr (kTabled) return m_table[toIndex(v)];
        else return compute(static_cast<double>(v));
    }

    // n elements `stride` apart into n consecutive bytes.
    void row(const T* in, std::int64_t stride, std::int64_t n, std::uint8_t* out) const {
        if constexpr (kTabled) {
            const std::uint8_t* table = m_table.data();
            if (stride == 1)
                for (std::int64_t i = 0; i < n; ++i) out[i] = table[toIndex(in[i])];
            else
                for (std::int64_t i = 0; i < n; ++i) out[i] = table[toIndex(in[i * stride])];
        } else {
            if (m_empty) {
                for (std::int64_t i = 0; i < n; ++i) out[i] = compute(static_cast<double>(in[i * stride]));
                return;
            }
            const double low = m_low, span = m_span;
            if (stride == 1) {
                for (std::int64_t i = 0; i < n; ++i) out[i] = ramp(static_cast<double>(in[i]), low, span);
            } else {
                for (std::int64_t i = 0; i < n; ++i) out[i] = ramp(static_cast<double>(in[i * stride]), low, span);
            }
        }
    }

    std::uint8_t compute(double v) const {
        // NaN fails every comparison: 0 either way.
        if (m_empty) return v >= m_high ? 255 : 0;
        return ramp(v, m_low, m_span);
    }

private:
    static constexpr bool kTabled = std::is_integral_v<T> && sizeof(T) <= 2;
    using U = typename std::conditional_t<kTabled && !std::is_same_v<T, bool>, std::make_unsigned<T>,
                                          std::type_identity<std::uint8_t>>::type;

    static std::size_t toIndex(T v) { return static_cast<U>(v); }
    static T fromIndex(std::size_t i) {
        if constexpr (std::is_same_v<T, bool>) return i != 0;
        else return static_cast<T>(static_cast<U>(i));
    }

    // Clamped into 0..1 before the cast; NaN (also from an infinite span)
    // fails `g > 0` and gives 0.
    static std::uint8_t ramp(double v, double low, double span) {
        double g = (v - low) / span;
        g = g > 0.0 ? g : 0.0;
        g = g < 1.0 ? g : 1.0;
        return static_cast<std::uint8_t>(static_cast<std::int32_t>(g * 255.0));
    }

    double m_low;
    double m_high;
    double m_span;
    bool m_empty;
    std::vector<std::uint8_t> m_table;
};

}  // namespace qorvex::render::detail
