/*
 * Turns numeric arrays into 8-bit Qt images through a [low, high] window. A ByteMapper is built
 * for the array's element type on each call and run row by row: indexed images get one byte per
 * pixel and leave colour to their table, colour images get interleaved channel bytes. Indexed
 * conversion first tries to wrap the array's own memory, for the case where the mapping would
 * change nothing. The levels are checked before a mapper is made, because its arithmetic relies on
 * finite numbers.
 */
#include "qorvex/plot/image_mapping.h"

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <limits>
#include <type_traits>
#include <vector>

namespace qorvex::plot {

namespace {

// Maps values of one element type to bytes. Small integer types go through
// a table built once per call; wider types are computed per element.
template <class T> class ByteMapper {
public:
    // An empty window is flagged here so that the division below never sees a zero width. An
    // inverted window just gives a negative scale: levels [255, 0] send 255 to 0, and 0 to 256,
    // which is clipped to 255.
    explicit ByteMapper(const Levels& lv) : m_low(lv.low), m_empty(lv.high == lv.low) {
        m_scale = m_empty ? 0.0 : 256.0 / (lv.high - lv.low);
        if constexpr (kTabled) {
            // 256 entries for one-byte types and 65536 for two-byte types, so every bit pattern
            // has an entry and lookups need no range check.
            m_table.resize(std::size_t{1} << (8 * sizeof(T)));
            for (std::size_t i = 0; i < m_table.size(); ++i)
                m_table[i] = compute(static_cast<double>(fromIndex(i)));
        }
    }

    std::uint8_t operator()(T v) const {
        if constexpr (kTabled) return m_table[toIndex(v)];
        else return compute(static_cast<double>(v));
    }

    // One row of `n` elements `stride` apart.
    void row(const T* in, std::int64_t stride, std::int64_t n, std::uint8_t* out, int outStep) const {
        // Strides count elements, not bytes. Only contiguous input with packed output takes the
        // fast loop.
        if (stride == 1 && outStep == 1) {
            if constexpr (!kTabled) {
                // An empty window is a threshold, not a ramp, so it is left to operator().
                if (!m_empty) {
                    // Local copies, because `out` is a byte pointer that may alias the members;
                    // reading them inside the loop would hinder vectorising.
                    const double low = m_low, scale = m_scale;
                    for (std::int64_t i = 0; i < n; ++i) {
                        double t = (static_cast<double>(in[i]) - low) * scale;
                        // These steps must stay equal to those in compute(), or a value's byte
                        // would depend on the stride of its row.
                        t = t > 0.0 ? t : 0.0;
                        t = t < 255.0 ? t : 255.0;
                        out[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(t));
                    }
                    return;
                }
            }
            for (std::int64_t i = 0; i < n; ++i) out[i] = (*this)(in[i]);
        } else {
            for (std::int64_t i = 0; i < n; ++i) out[i * outStep] = (*this)(in[i * stride]);
        }
    }

private:
    static constexpr bool kTabled = std::is_integral_v<T> && sizeof(T) <= 2;
    using U = typename std::conditional_t<kTabled && !std::is_same_v<T, bool>, std::make_unsigned<T>,
                                          std::type_identity<std::uint8_t>>::type;

    // Goes through the unsigned type so that negative values land in the upper half of the table:
    // a signed 8-bit -1 becomes index 255, not a huge size_t. fromIndex() is the inverse and must
    // stay so.
    static std::size_t toIndex(T v) { return static_cast<U>(v); }
    static T fromIndex(std::size_t i) {
        if constexpr (std::is_same_v<T, bool>) return i != 0;
        else return static_cast<T>(static_cast<U>(i));
    }

    // Branch-free so that whole rows vectorise; NaN fails `t > 0` and gives 0.
    std::uint8_t compute(double v) const {
        if (m_empty) return v > m_low ? 255 : 0;
        double t = (v - m_low) * m_scale;
        t = t > 0.0 ? t : 0.0;
        t = t < 255.0 ? t : 255.0;
        // t lies in 0..255 here, so the cast truncates like floor. With levels [0, 64] the scale
        // is 4: 10.3 gives 41.2 and byte 41, while 64 gives 256, clipped to 255.
        return static_cast<std::uint8_t>(static_cast<std::int32_t>(t));
    }

    double m_low;
    double m_scale = 0.0;
    bool m_empty;
    std::vector<std::uint8_t> m_table;
};

// Bytes the levels map onto themselves need no copy: the image reads the
// array's own rows (kept alive by the image) when they are laid out as an
// image's are, 4-byte aligned. A null image otherwise.
QImage sharedBytes(const NdArray& a, const Levels& levels) {
    // Elements are one byte wide, so the row stride is also the image's bytes per line. A negative
    // stride fails the comparison with the width.
    if (a.dtype() != DType::UInt8 || a.strides()[1] != 1 || a.strides()[0] < a.dim(1) || a.strides()[0] % 4 != 0)
        return {};
    // Tries all 256 values instead of comparing levels, so [0, 256] qualifies as well as [0, 255].
    const ByteMapper<std::uint8_t> mapper(levels);
    for (int v = 0; v < 256; ++v)
        if (mapper(static_cast<std::uint8_t>(v)) != v) return {};
    const std::uint8_t* first = a.origin<std::uint8_t>();
    if (reinterpret_cast<std::uintptr_t>(first) % 4 != 0) return {};
    // A heap copy of the shared pointer holds the buffer until the image's cleanup function
    // deletes it, so the image may outlive the array.
    auto* keep = new std::shared_ptr<const Buffer>(a.buffer());
    QImage image(first, static_cast<int>(a.dim(1)), static_cast<int>(a.dim(0)), static_cast<qsizetype>(a.strides()[0]),
                 QImage::Format_Indexed8, [](void* kept) { delete static_cast<std::shared_ptr<const Buffer>*>(kept); },
                 keep);
    if (image.isNull()) delete keep;  // not made: nothing will release it
    return image;
}

// Without this check a NaN level would turn every value into byte 0 and raise no error.
void checkLevels(const Levels& lv) {
    if (!std::isfinite(lv.low) || !std::isfinite(lv.high))
        throw ValueError(QStringLiteral("display levels must be finite"));
}

}  // namespace

std::uint8_t levelByte(double v, const Levels& levels) {
    checkLevels(levels);
    return ByteMapper<double>(levels)(v);
}

Levels dataLevels(const NdArray& a) {
    const MinMax mm = nanMinMax(a);
    // Infinite extremes would make levels that checkLevels() rejects.
    if (!mm.found || !std::isfinite(mm.min) || !std::isfinite(mm.max)) return {0.0, 1.0};
    // Widens a constant array's window: all values 7 give [7, 8], and each pixel maps to byte 0.
    if (mm.max <= mm.min) return {mm.min, mm.min + 1.0};
    return {mm.min, mm.max};
}

const QVector<QRgb>& greyTable() {
    static const QVector<QRgb> table = [] {
        QVector<QRgb> t;
        for (int i = 0; i < 256; ++i) t.push_back(qRgb(i, i, i));
        return t;
    }();
    return table;
}

QImage toIndexed8(const NdArray& a, const Levels& levels, const QVector<QRgb>& table) {
    if (a.ndim() != 2) throw ValueError(QStringLiteral("an indexed image needs a 2-D array"));
    // Comes before the empty-array return, so bad levels throw even when there is nothing to draw.
    checkLevels(levels);
    const std::int64_t rows = a.dim(0), cols = a.dim(1);
    if (rows == 0 || cols == 0) return {};
    // QImage sizes are int; this keeps the narrowing casts below exact.
    if (rows > std::numeric_limits<int>::max() || cols > std::numeric_limits<int>::max())
        throw ValueError(QStringLiteral("image too large"));
    if (QImage shared = sharedBytes(a, levels); !shared.isNull()) {
        shared.setColorTable(table);
        return shared;
    }
    QImage img(static_cast<int>(cols), static_cast<int>(rows), QImage::Format_Indexed8);
    if (img.isNull()) throw ValueError(QStringLiteral("image too large"));
    img.setColorTable(table);
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const ByteMapper<T> mapper(levels);
        // Zero still goes through the mapper, since it need not become byte 0: levels [-10, 10]
        // give 128. The return leaves only the lambda.
        if (a.knownZeros()) {  // one byte for all, without touching the untouched zero pages
            img.fill(mapper(T{}));
            return;
        }
        const T* base = a.origin<T>();
        const auto s0 = a.strides()[0], s1 = a.strides()[1];
        for (std::int64_t r = 0; r < rows; ++r)
            mapper.row(base + r * s0, s1, cols, img.scanLine(static_cast<int>(r)), 1);
    });
    return img;
}

QImage toColorImage(const NdArray& a, const Levels& levels) {
    if (a.ndim() != 3 || (a.dim(2) != 3 && a.dim(2) != 4))
        throw ValueError(QStringLiteral("a colour image needs a rows x columns x 3 or x 4 array"));
    checkLevels(levels);
    const std::int64_t rows = a.dim(0), cols = a.dim(1);
    const int channels = static_cast<int>(a.dim(2));
    if (rows == 0 || cols == 0) return {};
    if (rows > std::numeric_limits<int>::max() || cols > std::numeric_limits<int>::max())
        throw ValueError(QStringLiteral("image too large"));
    // Both formats store their bytes in channel order, so channel c of the array goes to byte c of
    // the pixel. Alpha passes through the levels like the other channels.
    QImage img(static_cast<int>(cols), static_cast<int>(rows),
               channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (img.isNull()) throw ValueError(QStringLiteral("image too large"));
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const ByteMapper<T> mapper(levels);
        const T* base = a.origin<T>();
        const auto s0 = a.strides()[0], s1 = a.strides()[1], s2 = a.strides()[2];
        for (std::int64_t r = 0; r < rows; ++r) {
            // Asked for on each row, because image lines may be padded to a multiple of four
            // bytes.
            std::uint8_t* line = img.scanLine(static_cast<int>(r));
            // One pass per channel, writing every `channels`-th byte: with three channels, channel
            // 1 of column 2 lands at byte 2 * 3 + 1 = 7.
            for (int c = 0; c < channels; ++c) mapper.row(base + r * s0 + c * s2, s1, cols, line + c, channels);
        }
    });
    return img;
}

}  // namespace qorvex::plot
