#include "volume_fixtures.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace strataview::bench {

phantom::PhantomOptions benchVolumeOptions() {
    phantom::PhantomOptions o;
    o.frames = 500;
    o.rows = 1024;
    o.ascans = 500;
    if (const char* env = std::getenv("STRATAVIEW_BENCH_VOLUME"))
        std::sscanf(env, "%ldx%ldx%ld", &o.frames, &o.rows, &o.ascans);
    return o;
}

void writeVolumeMat(const QString& path, const qorvex::ArrayPtr& volume, mat_ft version,
                    matio_compression compression) {
    std::size_t dims[3] = {static_cast<std::size_t>(volume->dim(2)), static_cast<std::size_t>(volume->dim(1)),
                           static_cast<std::size_t>(volume->dim(0))};
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, version);
    matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims,
                                const_cast<std::uint16_t*>(volume->origin<std::uint16_t>()), MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, v, compression);
    Mat_VarFree(v);
    Mat_Close(mat);
}

}  // namespace strataview::bench
