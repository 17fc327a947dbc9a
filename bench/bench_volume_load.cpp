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
using strataview::bench::referenceSeconds;
using strataview::bench::volumeFiles;
using namespace strataview::loading;

namespace {

void runJob(benchmark::State& state, const QString& path, const std::function<void()>& read) {
    const double reference = referenceSeconds(read);
    const std::vector<LoadJob> jobs{builtinJob(LoadKind::Oct, path)};
    QElapsedTimer t;
    t.start();
    for (auto _ : state) benchmark::DoNotOptimize(runLoadJobs(jobs, {}).oct);
    const double perRun = static_cast<double>(t.nsecsElapsed()) * 1e-9 / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * volumeFiles().bytes);
    state.counters["read_s"] = reference;
    state.counters["ratio_to_read"] = perRun / reference;
}

void BM_LoadJobTiff(benchmark::State& state) {
    runJob(state, volumeFiles().tiff, [] { benchmark::DoNotOptimize(FileIO::read_stack_image_file(volumeFiles().tiff).image); });
}

void BM_LoadJobMat73(benchmark::State& state) {
    runJob(state, volumeFiles().mat73, [] { benchmark::DoNotOptimize(FileIO::read_mat_oct_file(volumeFiles().mat73)); });
}

BENCHMARK(BM_LoadJobTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadJobMat73)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
