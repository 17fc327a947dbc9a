// Volume reading: a phantom volume (500 x 1024 x 500 uint16 unless
// STRATAVIEW_BENCH_VOLUME="FxRxA" says otherwise) read as a TIFF stack, as a
// v7.3 and a v5 MAT file and as a qvd file, beside a plain sequential read
// of the same bytes and the Python readers (tifffile, h5py) of the same files.

#include "phantom.h"
#include "qorvex/utils/fileIO.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "numpy_reference.h"

#include <benchmark/benchmark.h>
#include <matio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace qorvex;

namespace {

struct Files {
    QTemporaryDir dir;
    QString tiff, mat73, mat5, qvd;
    std::int64_t bytes = 0;
};

void writeMat73(const QString& path, const ArrayPtr& volume) {
    // matio stores column-major: MATLAB shape (A, R, F) of our C-order buffer
    // reads back as (F, R, A) once reversed, which is all a read benchmark needs.
    std::size_t dims[3] = {static_cast<std::size_t>(volume->dim(2)), static_cast<std::size_t>(volume->dim(1)),
                           static_cast<std::size_t>(volume->dim(0))};
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT73);
    matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims, const_cast<std::uint16_t*>(volume->origin<std::uint16_t>()),
                                MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
    Mat_VarFree(v);
    Mat_Close(mat);
}

Files& files() {
    // Destroyed at exit, which removes the files.
    static const std::unique_ptr<Files> f = [] {
        auto out = std::make_unique<Files>();
        strataview::phantom::PhantomOptions o;
        o.frames = 500;
        o.rows = 1024;
        o.ascans = 500;
        if (const char* env = std::getenv("STRATAVIEW_BENCH_VOLUME"))
            std::sscanf(env, "%ldx%ldx%ld", &o.frames, &o.rows, &o.ascans);
        const auto p = strataview::phantom::make_phantom(o);
        out->bytes = p.oct->size() * 2;
        out->tiff = out->dir.filePath(QStringLiteral("v.tif"));
        FileIO::write_stack_image_file(out->tiff, p.oct);
        out->mat73 = out->dir.filePath(QStringLiteral("v73.mat"));
        writeMat73(out->mat73, p.oct);
        out->mat5 = out->dir.filePath(QStringLiteral("v5.mat"));
        FileIO::write_mat_file(out->mat5, ValueDict{{QStringLiteral("oct"), p.oct}});
        out->qvd = out->dir.filePath(QStringLiteral("v.qvd"));
        FileIO::write_qvd_file(out->qvd, ValueDict{{QStringLiteral("oct"), p.oct}});
        return out;
    }();
    return *f;
}

double pythonSeconds(const std::string& kind, const QString& path, const std::string& dataset = {}) {
    std::vector<std::string> args{kind, path.toStdString()};
    if (!dataset.empty()) args.push_back(dataset);
    return pythonReferenceSeconds("volume_read_reference.py", args);
}

void finish(benchmark::State& state, double pythonTime) {
    state.SetBytesProcessed(state.iterations() * files().bytes);
    if (pythonTime >= 0) state.counters["python_s"] = pythonTime;
}

void BM_PlainRead(benchmark::State& state) {
    const QString path = files().tiff;
    for (auto _ : state) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(f.readAll().size());
    }
    finish(state, pythonSeconds("plain", path));
}

void BM_ReadTiff(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileIO::read_stack_image_file(files().tiff).image);
    finish(state, pythonSeconds("tifffile", files().tiff));
}

void BM_ReadMat73(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileIO::read_mat_oct_file(files().mat73));
    finish(state, pythonSeconds("h5py", files().mat73, "oct"));
}

void BM_ReadMat5(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileIO::read_mat_oct_file(files().mat5));
    finish(state, -1);
}

void BM_ReadQvd(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileIO::read_qvd_file(files().qvd));
    finish(state, pythonSeconds("h5py", files().qvd, "oct"));
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadMat73)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadMat5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadQvd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
