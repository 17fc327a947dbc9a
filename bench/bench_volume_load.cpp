// The background part of Load Data: a load job (read, check, clean-up and
// display range) of a phantom volume (500 x 1024 x 500 uint16 unless
// STRATAVIEW_BENCH_VOLUME="FxRxA" says otherwise) as a TIFF stack and as a
// v7.3 MAT file, each beside the file layer's own read of the same file
// measured in the same run ("ratio_to_read": load job time / read time).

#include "loading/load_jobs.h"
#include "volume_fixtures.h"
#include "qorvex/utils/fileIO.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

Files& files() {
    static const std::unique_ptr<Files> f = [] {
        auto out = std::make_unique<Files>();
        const auto p = strataview::phantom::make_phantom(strataview::bench::benchVolumeOptions());
        out->bytes = p.oct->size() * 2;
        out->tiff = out->dir.filePath(QStringLiteral("v.tif"));
        FileIO::write_stack_image_file(out->tiff, p.oct);
        out->mat73 = out->dir.filePath(QStringLiteral("v73.mat"));
        strataview::bench::writeVolumeMat(out->mat73, p.oct, MAT_FT_MAT73, MAT_COMPRESSION_NONE);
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
