// The background part of Load Data: a load job (read, check, clean-up and
// display range) of a phantom volume (500 x 1024 x 500 uint16 unless
// STRATAVIEW_BENCH_VOLUME="FxRxA" says otherwise) as a TIFF stack and as a
// v7.3 MAT file, each beside the file layer's own read of the same file
// measured in the same run ("ratio_to_read": load job time / read time).

#include "loading/load_jobs.h"
#include "phantom.h"
#include "qorvex/utils/fileIO.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <matio.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace qorvex;
using namespace strataview::loading;

namespace {

struct Files {
    QTemporaryDir dir;
    QString tiff, mat73;
    std::int64_t bytes = 0;
};

void writeMat73(const QString& path, const ArrayPtr& volume) {
    std::size_t dims[3] = {static_cast<std::size_t>(volume->dim(2)), static_cast<std::size_t>(volume->dim(1)),
                           static_cast<std::size_t>(volume->dim(0))};
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT73);
    matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims,
                                const_cast<std::uint16_t*>(volume->origin<std::uint16_t>()), MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
    Mat_VarFree(v);
    Mat_Close(mat);
}

Files& files() {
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
        return out;
    }();
    return *f;
}

// Mean seconds of `read` over a few runs (after one warm-up run).
double referenceSeconds(const std::function<void()>& read) {
    read();
    QElapsedTimer t;
    t.start();
    constexpr int runs = 3;
    for (int i = 0; i < runs; ++i) read();
    return static_cast<double>(t.nsecsElapsed()) * 1e-9 / runs;
}

void runJob(benchmark::State& state, const QString& path, const std::function<void()>& read) {
    const double reference = referenceSeconds(read);
    const std::vector<LoadJob> jobs{builtinJob(LoadKind::Oct, path)};
    QElapsedTimer t;
    t.start();
    for (auto _ : state) benchmark::DoNotOptimize(runLoadJobs(jobs, {}).oct);
    const double perRun = static_cast<double>(t.nsecsElapsed()) * 1e-9 / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * files().bytes);
    state.counters["read_s"] = reference;
    state.counters["ratio_to_read"] = perRun / reference;
}

void BM_LoadJobTiff(benchmark::State& state) {
    runJob(state, files().tiff, [] { benchmark::DoNotOptimize(FileIO::read_stack_image_file(files().tiff).image); });
}

void BM_LoadJobMat73(benchmark::State& state) {
    runJob(state, files().mat73, [] { benchmark::DoNotOptimize(FileIO::read_mat_oct_file(files().mat73)); });
}

BENCHMARK(BM_LoadJobTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadJobMat73)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
