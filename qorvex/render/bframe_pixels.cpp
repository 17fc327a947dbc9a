/*
 * Cuts 2-D slices out of a volume and turns them into display bytes. The slice functions answer an
 * unusable volume or index with null, while the image functions take a reference and throw for a
 * slice that is not 2-D, so a caller tests the slice before passing it on. Grey images are filled
 * by grayBytes2d; overlays run a GrayMapper row by row and look each byte up in a table of
 * ready-made pixels.
 */
#include "qorvex/render/bframe_pixels.h"

#include "qorvex/core/errors.h"
#include "qorvex/render/gray_mapper.h"

#include <cstring>
#include <vector>

namespace qorvex::render {

namespace {

bool isVolume(const ArrayPtr& volume) { return volume && volume->ndim() == 3; }

void checkSlice(const NdArray& slice) {
    if (slice.ndim() != 2) throw ValueError(QStringLiteral("a B-frame image needs a 2-D slice"));
}

// One RGBA pixel as the four bytes red, green, blue, alpha in memory order.
std::uint32_t packedPixel(const std::array<std::uint8_t, 3>& rgb, std::uint8_t alpha) {
    const std::uint8_t bytes[4] = {rgb[0], rgb[1], rgb[2], alpha};
    std::uint32_t p;
    // The copy fixes the byte order in memory on any platform. The integer's numeric value differs
    // between platforms, so it may only be copied back out, not shifted or masked.
    std::memcpy(&p, bytes, sizeof p);
    return p;
}

}  // namespace

ArrayPtr frameSlice(const ArrayPtr& volume, std::int64_t frame) {
    if (!isVolume(volume) || frame < 0 || frame >= volume->dim(0)) return nullptr;
    return volume->take(0, frame);
}

ArrayPtr slowScanSlice(const ArrayPtr& volume, std::int64_t ascan) {
    if (!isVolume(volume) || ascan < 0 || ascan >= volume->dim(2)) return nullptr;
    // Taking axis 2 leaves (frames, depth rows), and the swap puts depth first: 100 frames x 512
    // rows x 300 A-scans give a 512 x 100 section.
    return volume->take(2, ascan)->transpose({1, 0});
}

ArrayPtr grayImage(const NdArray& slice, const Window& window) {
    checkSlice(slice);
    ArrayBuilder b(DType::UInt8, slice.shape(), Buffer::Uninitialized{});
    // The row stride equals the column count, so the rows are packed without padding.
    grayBytes2d(slice, window, b.data<std::uint8_t>(), slice.dim(1));
    return std::move(b).finish();
}

OverlayColorsPtr overlayColors(const NdArray& lookupTable) {
    if (lookupTable.ndim() != 2 || lookupTable.dim(0) != 256 || lookupTable.dim(1) < 3 ||
        lookupTable.dtype() != DType::UInt8)
        throw ValueError(QStringLiteral("an overlay needs a 256-entry uint8 colour table with 3 or 4 columns"));
    auto colors = std::make_shared<OverlayColors>();
    for (std::int64_t i = 0; i < 256; ++i)
        for (std::int64_t c = 0; c < 3; ++c)
            colors->rgb[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = lookupTable.at<std::uint8_t>({i, c});
    return colors;
}

ArrayPtr overlayImage(const NdArray& slice, const Window& window, const OverlayColors& colors) {
    checkSlice(slice);
    const std::int64_t rows = slice.dim(0), cols = slice.dim(1);
    ArrayBuilder b(DType::UInt8, {rows, cols, 4}, Buffer::Uninitialized{});
    if (b.size() == 0) return std::move(b).finish();
    std::uint32_t pixel[256];
    // The grey level doubles as alpha: g = 0 is fully transparent, g = 128 gets alpha 128 and g =
    // 255 is opaque.
    for (int g = 0; g < 256; ++g) pixel[g] = packedPixel(colors.rgb[static_cast<std::size_t>(g)], static_cast<std::uint8_t>(g));
    // Grey bytes a row at a time, then through the pixel table.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(cols));
    std::uint8_t* out = b.data<std::uint8_t>();
    visitDType(slice.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const detail::GrayMapper<T> mapper(window);
        const T* base = slice.origin<T>();
        const std::int64_t s0 = slice.strides()[0], s1 = slice.strides()[1];
        for (std::int64_t r = 0; r < rows; ++r) {
            // Strides count elements of T, not bytes, as they move a typed pointer; a slice with
            // gaps between its columns therefore needs no copy first.
            mapper.row(base + r * s0, s1, cols, grey.data());
            std::uint8_t* line = out + r * cols * 4;
            for (std::int64_t c = 0; c < cols; ++c) {
                const std::uint32_t p = pixel[grey[static_cast<std::size_t>(c)]];
                std::memcpy(line + c * 4, &p, 4);
            }
        }
    });
    return std::move(b).finish();
}

}  // namespace qorvex::render
