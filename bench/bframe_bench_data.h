#pragma once
// The window of the B-frame benchmarks: a 500 x 1024 x 500 uint16 OCT volume
// of noise, an OCTA partner of the same size, the fourteen boundaries, a
// flattening offset and the display ranges a load stores beside the volumes.

#include "qorvex/core/array_stats.h"
#include "qorvex/core/curveset.h"
#include "qorvex/plot/colormap.h"
#include "qorvex/render/bframe_pixels.h"

#include <memory>
#include <vector>

namespace bframe_bench {

using namespace qorvex;
using namespace qorvex::render;

constexpr std::int64_t kFrames = 500, kRows = 1024, kAscans = 500;
constexpr std::int64_t kFrameBytes = kRows * kAscans * 2;

inline ArrayPtr noiseVolume(std::uint64_t seed) {
    ArrayBuilder b(DType::UInt16, {kFrames, kRows, kAscans}, Buffer::Uninitialized{});
    auto* p = b.data<std::uint16_t>();
    std::uint64_t s = seed;
    for (std::int64_t i = 0; i < b.size(); ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        p[i] = static_cast<std::uint16_t>(s & 4095);
    }
    return std::move(b).finish();
}

// Fourteen boundaries from depth 300 down, 25 rows apart, gently tilted.
inline CurveSetPtr boundaries() {
    auto set = std::make_shared<CurveSet>();
    for (int k = 0; k < boundaryKeys().size(); ++k) {
        ArrayBuilder b(DType::Float64, {kFrames, kAscans});
        double* p = b.data<double>();
        for (std::int64_t f = 0; f < kFrames; ++f)
            for (std::int64_t a = 0; a < kAscans; ++a) p[f * kAscans + a] = 300.0 + 25.0 * k + 0.02 * a + 0.01 * f;
        set->curves.emplace_back(boundaryKeys()[k], std::move(b).finish());
    }
    return set;
}

struct BenchWindow {
    ArrayPtr oct = noiseVolume(88172645463325252ull);
    ArrayPtr octa = noiseVolume(1181783497276652981ull);
    CurveSetPtr curves = boundaries();
    ArrayPtr offset = NdArray::full<double>({kFrames, kAscans}, 12.0);
    // The display ranges a load stores beside the volumes.
    std::vector<double> octRange, octaRange;
    OverlayColorsPtr colors = overlayColors(*plot::ColorMap::named(QStringLiteral("turbo"))->lookupTable(256));

    BenchWindow() {
        const MinMax o = nanMinMax(*oct), a = nanMinMax(*octa);
        octRange = {o.min, o.max};
        octaRange = {a.min, a.max};
    }
};

inline BenchWindow& window() {
    static BenchWindow w;
    return w;
}

}  // namespace bframe_bench
