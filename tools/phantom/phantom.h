#pragma once
// Synthetic OCT volumes for tests, benchmarks and the demo: all fourteen
// layer boundaries in display order, layers of distinct reflectivity,
// speckle, tilt and curvature, a foveal pit, and optionally an OCTA partner
// with vessel-like flow. Deterministic for a given seed.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"

#include <QString>

#include <cstdint>

namespace strataview::phantom {

struct PhantomOptions {
    std::int64_t frames = 16;
    std::int64_t rows = 256;    // depth
    std::int64_t ascans = 128;
    qorvex::DType dtype = qorvex::DType::UInt16;  // UInt8, UInt16 or Float32
    bool octa = false;
    std::uint32_t seed = 1;
    double tilt = 0.08;        // depth rows per A-scan
    double curvature = 0.06;   // bowl depth as a fraction of the rows
    double pitDepth = 0.08;    // foveal pit depth as a fraction of the rows
    double speckle = 0.5;      // 0: none, 1: fully developed
};

struct Phantom {
    qorvex::ArrayPtr oct;    // (frames, rows, ascans)
    qorvex::ArrayPtr octa;   // same shape and type, or null
    qorvex::CurveSetPtr curves;  // the ground truth, frames x ascans per boundary
};

Phantom make_phantom(const PhantomOptions& options);

// The sample scripts/run.sh writes and opens: strataview-phantom's defaults
// (32 frames of 384 rows and 256 A-scans, uint16, seed 1) with OCTA.
PhantomOptions sampleOptions();

struct PhantomFiles {
    QString tiff, octaTiff, mat, qvd, bundle;  // octaTiff empty without OCTA
};

// Writes <stem>.tif (and <stem>_octa.tif), <stem>.mat (variables "oct",
// "octa" and "curve"), <stem>_seg.qvd (the curve set) and <stem>.qvdimage
// (the bundle of the OCT catalog) into `folder`.
PhantomFiles write_phantom_files(const Phantom& phantom, const QString& folder, const QString& stem,
                                 const QString& extId = QStringLiteral("qorvex-ext-strataview"));

struct PhantomRawFiles {
    QString oct, octa, seg;  // octa empty without OCTA
};

// Writes the raw formats that samples/loaders/phantom_raw.py reads (and
// documents): <stem>.img (and <stem>_octa.img), volumes stored A-scan by
// A-scan behind a 32-byte header, and <stem>.seg, the boundaries as float64
// records behind a 32-byte header.
PhantomRawFiles write_phantom_raw_files(const Phantom& phantom, const QString& folder, const QString& stem);

}  // namespace strataview::phantom
