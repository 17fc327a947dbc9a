/*
 * Generates a layered volume from analytic boundary curves and writes it in several file formats.
 * make_phantom first computes the curves for each frame and A-scan, then fills the samples from
 * them, so image and ground truth agree by construction. The optional flow volume reuses the same
 * curves to place its vessels. write_phantom_files only reads the finished Phantom, and a null
 * octa there means that the OCTA outputs are left out.
 */
#include "phantom.h"

#include "qorvex/core/errors.h"
#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/utils/fileIO.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <cmath>

namespace strataview::phantom {

using namespace qorvex;

namespace {

constexpr int kBoundaries = 14;

// Layer thickness (fraction of the rows) below each boundary, outside the pit.
constexpr std::array<double, kBoundaries> kThickness{0.030, 0.040, 0.035, 0.035, 0.030, 0.025, 0.070,
                                                     0.015, 0.012, 0.012, 0.020, 0.008, 0.060, 0.000};
// Which layers the foveal pit thins (the inner retina).
constexpr std::array<double, kBoundaries> kPitShare{0.0, 0.9, 0.9, 0.9, 0.8, 0.6, 0.3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
// Reflectivity of the 15 regions: above PVD, then below each boundary.
constexpr std::array<double, kBoundaries + 1> kReflectivity{0.04, 0.10, 0.80, 0.45, 0.62, 0.28, 0.55, 0.18,
                                                            0.38, 0.88, 0.50, 0.72, 0.97, 0.58, 0.22};

// Small deterministic generator (xorshift64*).
struct Rng {
    // A zero state would stay zero under the shifts and xors; the added constant keeps seed 0 from
    // starting there.
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    double uniform() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        // Keeps the top 53 bits and divides by 2^53, giving a value from 0 up to but not including
        // 1.
        return static_cast<double>((s * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
    }
};

// Float32 keeps v unscaled; integer types map 1.0 to 85% of full scale, then round and clamp. For
// UInt8, 0.5 becomes 0.5 * 255 * 0.85 = 108.375, stored as 108.
template <class T> T toSample(double v, DType d) {
    if (d == DType::Float32) return static_cast<T>(v);
    const double top = d == DType::UInt8 ? 255.0 : 65535.0;
    return static_cast<T>(std::clamp(std::round(v * top * 0.85), 0.0, top));
}

}  // namespace

PhantomOptions sampleOptions() {
    PhantomOptions o;
    o.frames = 32;
    o.rows = 384;
    o.ascans = 256;
    o.seed = 1;
    o.octa = true;
    return o;
}

Phantom make_phantom(const PhantomOptions& o) {
    // The row minimum also keeps the clamp bounds 1 and R - 2 below in valid order.
    if (o.frames < 1 || o.rows < 32 || o.ascans < 2) throw ValueError(QStringLiteral("phantom too small"));
    if (o.dtype != DType::UInt8 && o.dtype != DType::UInt16 && o.dtype != DType::Float32)
        throw ValueError(QStringLiteral("phantom element type must be uint8, uint16 or float32"));
    const std::int64_t F = o.frames, R = o.rows, A = o.ascans;

    // Ground-truth boundaries.
    std::vector<std::vector<double>> curves(kBoundaries, std::vector<double>(static_cast<std::size_t>(F * A)));
    const double cf = (F - 1) / 2.0, ca = (A - 1) / 2.0;
    const double sigma = 0.18 * std::max<double>(A, 2);
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) {
            const double x = (a - ca) / std::max(ca, 1.0);
            // Scales the frame offset to A-scan units: with 32 frames and 256 A-scans, 4 frames
            // from the centre count as 32 A-scans.
            const double df = (f - cf) * static_cast<double>(A) / std::max<double>(F, 1);  // frames spaced like A-scans
            const double r2 = ((a - ca) * (a - ca) + df * df) / (sigma * sigma);
            // 1 at the pit's centre, falling towards 0 with distance.
            const double pit = std::exp(-r2);
            double depth = 0.22 * R + o.tilt * (a - ca) + o.curvature * R * x * x + 0.01 * R * std::sin(0.7 * f + 0.05 * a);
            // Each boundary is stored before depth advances to the next. With a non-negative
            // pitDepth no step is negative, so the curves never cross, even after clamping. At 384
            // rows and pit = 1, boundary 1 lies 0.08 * 384 + 0.030 * 384 = 42.24 rows below
            // boundary 0, against 11.52 far from the pit.
            for (int b = 0; b < kBoundaries; ++b) {
                curves[b][static_cast<std::size_t>(f * A + a)] = std::clamp(depth, 1.0, R - 2.0);
                if (b == 0) depth += o.pitDepth * R * pit;  // the pit lowers the ILM
                depth += kThickness[b] * R * (1.0 - kPitShare[b] * pit);
            }
        }
    auto set = std::make_shared<CurveSet>();
    for (int b = 0; b < kBoundaries; ++b) set->curves.emplace_back(boundaryKeys()[b], NdArray::fromVector<double>({F, A}, curves[b]));
    set->volume_size = VolumeSize{F, R, A};

    Phantom p;
    p.curves = set;
    visitDType(o.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The generic lambda must compile for whatever types visitDType offers; this discards the
        // body for those toSample does not serve. The check at the top guarantees that the
        // requested type passes.
        if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> || std::is_same_v<T, float>) {
            ArrayBuilder oct(o.dtype, {F, R, A});
            T* dst = oct.template data<T>();
            // One draw per sample in frame, A-scan, row order: changing the loop order changes the
            // picture a seed gives.
            Rng rng(o.seed);
            for (std::int64_t f = 0; f < F; ++f)
                for (std::int64_t a = 0; a < A; ++a) {
                    // Restarts for each A-scan and only moves forward, which relies on the curves
                    // being in depth order. The loop below can pass several boundaries in one row,
                    // as clamping may make them coincide. A boundary at 84.48 puts row 85 first in
                    // the next region.
                    int region = 0;
                    for (std::int64_t r = 0; r < R; ++r) {
                        while (region < kBoundaries && r >= curves[region][static_cast<std::size_t>(f * A + a)]) ++region;
                        // uniform() can return 0, whose logarithm is infinite.
                        const double u = std::max(rng.uniform(), 1e-12);
                        // -log(u) averages 1, so speckle varies the brightness around the layer's
                        // reflectivity. At speckle 0.5, u = 0.5 gives about 0.5 + 0.5 * 0.693 =
                        // 0.847.
                        const double speck = (1.0 - o.speckle) + o.speckle * -std::log(u);
                        dst[(f * R + r) * A + a] = toSample<T>(std::min(kReflectivity[region] * speck, 1.15) * 0.85, o.dtype);
                    }
                }
            p.oct = std::move(oct).finish();
            // Leaves p.octa null, which the writers test for.
            if (!o.octa) return;
            ArrayBuilder octa(o.dtype, {F, R, A});
            T* fl = octa.template data<T>();
            // Starts from another seed so that the noise does not repeat the OCT's draws.
            Rng noise(o.seed + 7919);
            for (std::int64_t f = 0; f < F; ++f)
                for (std::int64_t a = 0; a < A; ++a) {
                    // Vessels: a few meandering lines across the en-face plane.
                    double vessel = 0.0;
                    for (int v = 0; v < 4; ++v) {
                        // With 32 frames the lines centre on frames 4.8, 12.16, 19.52 and 26.88
                        // and swing by up to 2.56 frames.
                        const double centre = (0.15 + 0.23 * v) * F + 0.08 * F * std::sin(0.09 * a + v);
                        vessel = std::max(vessel, std::exp(-std::pow((f - centre) / (0.6 + 0.01 * F), 2)));
                    }
                    const double top = curves[1][static_cast<std::size_t>(f * A + a)];
                    const double bottom = curves[6][static_cast<std::size_t>(f * A + a)];
                    for (std::int64_t r = 0; r < R; ++r) {
                        // Flow is confined to rows from boundary 1 up to but not including
                        // boundary 6; elsewhere only noise remains.
                        const bool inner = r >= top && r < bottom;
                        fl[(f * R + r) * A + a] = toSample<T>((inner ? 0.8 * vessel : 0.0) + 0.06 * noise.uniform(), o.dtype);
                    }
                }
            p.octa = std::move(octa).finish();
        }
    });
    return p;
}

PhantomFiles write_phantom_files(const Phantom& p, const QString& folder, const QString& stem, const QString& extId) {
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder)) throw HostError(QStringLiteral("cannot create the folder '%1'").arg(folder));
    PhantomFiles files;
    files.tiff = dir.filePath(stem + QStringLiteral(".tif"));
    FileIO::write_stack_image_file(files.tiff, p.oct);
    if (p.octa) {
        files.octaTiff = dir.filePath(stem + QStringLiteral("_octa.tif"));
        FileIO::write_stack_image_file(files.octaTiff, p.octa);
    }
    files.mat = dir.filePath(stem + QStringLiteral(".mat"));
    ValueDict vars;
    vars.insert(QStringLiteral("oct"), p.oct);
    if (p.octa) vars.insert(QStringLiteral("octa"), p.octa);
    vars.insert(QStringLiteral("curve"), p.curves->toValue());
    FileIO::write_mat_file(files.mat, vars);
    files.qvd = dir.filePath(stem + QStringLiteral("_seg.qvd"));
    FileIO::write_curve_qvd_file(files.qvd, p.curves);
    files.bundle = dir.filePath(stem + QStringLiteral(".qvdimage"));
    // Slot 1 is held open for OCTA and stays empty without it, so the curve keeps its position in
    // the bundle either way.
    std::vector<std::optional<BundleField>> fields{BundleField(FIELD_OCT, QStringLiteral("data"), p.oct), std::nullopt,
                                                   BundleField(FIELD_CURVE, QStringLiteral("curve"), p.curves->toValue())};
    if (p.octa) fields[1] = BundleField(FIELD_OCTA, QStringLiteral("data"), p.octa);
    save_extension_data(make_bundle(fields, extId, QStringLiteral("OCT")), files.bundle, extId);
    return files;
}

}  // namespace strataview::phantom
