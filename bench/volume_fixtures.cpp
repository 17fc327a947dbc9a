/*
 * Supplies the volume benchmarks with input files and a baseline time. The first request for the
 * files builds one phantom at the chosen size and writes it in both formats; later requests share
 * those files, so both readers are timed on the same samples.
 */
#include "volume_fixtures.h"

#include "qorvex/utils/fileIO.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace strataview::bench {

phantom::PhantomOptions benchVolumeOptions() {
    phantom::PhantomOptions o;
    o.frames = 500;
    o.rows = 1024;
    o.ascans = 500;
    // A partial match keeps the defaults for the rest: "200x512" gives 200 x 512 x 500.
    if (const char* env = std::getenv("STRATAVIEW_BENCH_VOLUME"))
        std::sscanf(env, "%ldx%ldx%ld", &o.frames, &o.rows, &o.ascans);
    return o;
}

void writeVolumeMat(const QString& path, const qorvex::ArrayPtr& volume, mat_ft version,
                    matio_compression compression) {
    std::size_t dims[3] = {static_cast<std::size_t>(volume->dim(2)), static_cast<std::size_t>(volume->dim(1)),
                           static_cast<std::size_t>(volume->dim(0))};
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, version);
    // The variable borrows the volume's buffer instead of copying it, so the volume must stay
    // alive until the write is done.
    matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims,
                                const_cast<std::uint16_t*>(volume->origin<std::uint16_t>()), MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, v, compression);
    Mat_VarFree(v);
    Mat_Close(mat);
}

const VolumeFiles& volumeFiles() {
    static const std::unique_ptr<VolumeFiles> f = [] {
        auto out = std::make_unique<VolumeFiles>();
        const auto p = phantom::make_phantom(benchVolumeOptions());
        // Two bytes per uint16 sample: 500 x 1024 x 500 gives 512,000,000.
        out->bytes = p.oct->size() * 2;
        out->tiff = out->dir.filePath(QStringLiteral("v.tif"));
        qorvex::FileIO::write_stack_image_file(out->tiff, p.oct);
        out->mat73 = out->dir.filePath(QStringLiteral("v73.mat"));
        writeVolumeMat(out->mat73, p.oct, MAT_FT_MAT73, MAT_COMPRESSION_NONE);
        return out;
    }();
    return *f;
}

double referenceSeconds(const std::function<void()>& read) {
    read();
    constexpr int runs = 5;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        read();
        times.push_back(static_cast<double>(t.nsecsElapsed()) * 1e-9);
    }
    std::sort(times.begin(), times.end());
    // The third of five sorted times, so a single stalled run does not set the result.
    return times[runs / 2];
}

}  // namespace strataview::bench
