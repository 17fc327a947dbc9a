#pragma once
// Fixtures shared by the volume benchmarks: the phantom's size and the
// uint16 volume written as a MAT file.

#include "phantom.h"
#include "qorvex/core/ndarray.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>

#include <matio.h>

namespace strataview::bench {

// 500 x 1024 x 500 unless STRATAVIEW_BENCH_VOLUME="FxRxA" says otherwise.
phantom::PhantomOptions benchVolumeOptions();

// The uint16 `volume` as the variable "oct". matio stores column-major:
// MATLAB shape (A, R, F) of our C-order buffer reads back as (F, R, A) once
// reversed, which is all a read benchmark needs.
void writeVolumeMat(const QString& path, const qorvex::ArrayPtr& volume, mat_ft version,
                    matio_compression compression);

// The bench phantom written once per process as a TIFF stack and as an
// uncompressed v7.3 MAT file.
struct VolumeFiles {
    QTemporaryDir dir;
    QString tiff, mat73;
    std::int64_t bytes = 0;
};
const VolumeFiles& volumeFiles();

// Median seconds of `read` over five runs after one warm-up run: the
// reference a benchmark sets its own time beside.
double referenceSeconds(const std::function<void()>& read);

}  // namespace strataview::bench
