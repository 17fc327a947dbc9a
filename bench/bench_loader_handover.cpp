// Handing a loader's 500 x 1024 x 500 uint16 volume (512 MB) to the host.
//
// BM_LoaderCall: the whole call of a loader that reads the volume from a raw
// file with np.fromfile, in a loader process (what the window does) and in
// the embedded interpreter of this process (a reference of the same run),
// each followed by one pass over the volume the window receives. Each round
// makes one call of each kind, the two taking turns at going first, and
// before each call the benchmark pauses, as a user does between loads, so
// that the next loader process is ready. Reported: the median and the best
// call of each kind ("in_process_s", "loader_process_s", "best_...") and the
// loader process's time over the in-process one: "x_in_process", the median
// of the rounds' ratios (the two calls of a round meet the machine's load
// alike), and "x_in_process_best" from the best calls; the target is at most
// 1.5. "window_peak_x_volume": the resident memory a loader-process call added
// to this process at its peak, over the volume's size.
//
// BM_LoaderPeakMemory: a loader returning a 2 GiB uint8 volume it built
// (np.full): "machine_peak_x_volume" is the peak of the resident memory of
// this process and the loader process together, sampled every millisecond
// during the call, less what they held before it, over the volume's size;
// the target is at most 1.2 (the window's copy grows as the loader gives
// back what was copied). "seconds" is the call's time.
//
// BM_HandOver and BM_CopyIntoTouchedMemory: the in-process hand-over of an
// array alone: a C-contiguous NumPy array is shared (no copy); other layouts
// are copied into C order. Each case reports its time as a multiple of a
// memcpy of the same bytes measured in the same run: "x_memcpy" against a
// memcpy into a fresh host array (what any copy of the array costs, page
// faults included), "x_memcpy_touched" against a memcpy into memory touched
// before. The target is at most 1.2 x memcpy for layouts that need a copy.

#include "process_memory.h"
#include "qorvex/python/array_copy.h"
#include "qorvex/python/py_convert.h"
#include "utils/script_catalog.h"
#include "utils/script_catalog_call.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pybind11/eval.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace qorvex;
using strataview::bench::statusBytes;

namespace {

constexpr std::int64_t kFrames = 500, kRows = 1024, kAscans = 500;
constexpr std::size_t kBytes = kFrames * kRows * kAscans * sizeof(std::uint16_t);

// One memcpy of the volume's bytes (best of 5), in seconds: into a fresh
// host array, or into memory touched before.
double memcpySeconds(bool fresh) {
    static const std::pair<double, double> seconds = [] {
        std::vector<char> from(kBytes, 1), to(kBytes, 0);
        double bestFresh = 1e9, bestTouched = 1e9;
        for (int i = 0; i < 5; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            ArrayBuilder out(DType::UInt16, {kFrames, kRows, kAscans}, Buffer::Uninitialized{});
            std::memcpy(out.raw(), from.data(), kBytes);
            benchmark::DoNotOptimize(out.raw());
            bestFresh = std::min(bestFresh, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            t0 = std::chrono::steady_clock::now();
            std::memcpy(to.data(), from.data(), kBytes);
            benchmark::DoNotOptimize(to.data());
            bestTouched = std::min(bestTouched, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return std::pair{bestFresh, bestTouched};
    }();
    return fresh ? seconds.first : seconds.second;
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<char> from(kBytes, 1), to(kBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void BM_MemcpyIntoNewArray(benchmark::State& state) {
    std::vector<char> from(kBytes, 1);
    for (auto _ : state) {
        ArrayBuilder out(DType::UInt16, {kFrames, kRows, kAscans}, Buffer::Uninitialized{});
        std::memcpy(out.raw(), from.data(), kBytes);
        benchmark::DoNotOptimize(out.raw());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

// `expression` builds the loader's result from `v`, a C-ordered volume of
// the given shape.
void BM_HandOver(benchmark::State& state, const char* expression, std::int64_t d0, std::int64_t d1, std::int64_t d2) {
    PyHandle result;
    {
        python::GilLock gil;
        py::dict scope;
        scope["np"] = py::module_::import("numpy");
        scope["v"] = py::module_::import("numpy").attr("arange")(d0 * d1 * d2, py::arg("dtype") = "uint16").attr("reshape")(d0, d1, d2);
        result = python::share(py::eval(expression, scope).ptr());
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ArrayPtr host;
        {
            python::GilLock gil;
            host = python::arrayFromNumpy(result.get(), QStringLiteral("result"));
        }
        host = python::contiguousArray(host);
        benchmark::DoNotOptimize(host->buffer()->data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (host->shape() != Shape{kFrames, kRows, kAscans}) state.SkipWithError("wrong shape");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
    const double perIteration = total / static_cast<double>(state.iterations());
    state.counters["x_memcpy"] = perIteration / memcpySeconds(true);
    state.counters["x_memcpy_touched"] = perIteration / memcpySeconds(false);
}

// A raw file of the volume and a loader script that reads it.
struct LoaderFixture {
    QTemporaryDir folder;
    QString volume, script;
    LoaderFixture() {
        volume = folder.filePath(QStringLiteral("volume.raw"));
        QFile out(volume);
        out.open(QIODevice::WriteOnly);
        std::vector<std::uint16_t> frame(static_cast<std::size_t>(kRows * kAscans));
        for (std::int64_t f = 0; f < kFrames; ++f) {
            for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint16_t>(f + static_cast<std::int64_t>(i));
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size() * 2));
        }
        script = folder.filePath(QStringLiteral("raw_volume.py"));
        QFile code(script);
        code.open(QIODevice::WriteOnly);
        code.write(QStringLiteral("import numpy as np\n"
                                  "def load_oct(path):\n"
                                  "    return np.fromfile(path, dtype=np.uint16).reshape(%1, %2, %3)\n")
                       .arg(kFrames)
                       .arg(kRows)
                       .arg(kAscans)
                       .toUtf8());
    }
};

const LoaderFixture& loaderFixture() {
    static const LoaderFixture fixture;
    return fixture;
}

// One pass over the received volume, as the window's first use of it makes:
// memory that is slow to reach the first time is paid for here, in both
// cases.
std::uint64_t sumOfVolume(const NdArray& volume) {
    const std::uint16_t* values = volume.origin<std::uint16_t>();
    return std::accumulate(values, values + volume.size(), std::uint64_t{0});
}


// A call of the loader in the embedded interpreter of this process.
std::function<ArrayPtr()> inProcessCall(const LoaderFixture& f) {
    PyHandle function;
    {
        python::GilLock gil;
        py::dict scope;
        QFile code(f.script);
        code.open(QIODevice::ReadOnly);
        py::exec(code.readAll().toStdString(), scope);
        function = python::share(scope["load_oct"].ptr());
    }
    return [function, path = f.volume] {
        ArrayPtr host;
        {
            python::GilLock gil;
            const py::object out = py::handle(function.get())(path.toStdString());
            host = python::arrayFromNumpy(out.ptr(), QStringLiteral("result"));
        }
        return python::contiguousArray(host);
    };
}

// A call of the loader in a loader process, as the window makes it; empty
// when the script does not import.
std::function<ArrayPtr()> loaderProcessCall(const LoaderFixture& f) {
    const auto imported = script_catalog::load_loader_functions_from_path(f.script);
    const auto loader = script_catalog::find_loader_function(imported.functions, QStringLiteral("raw_volume"),
                                                             QStringLiteral("load_oct"));
    if (!loader) return {};
    return [loader = *loader, path = f.volume] { return script_catalog::call_volume_loader(loader, path); };
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_LoaderCall(benchmark::State& state) {
    const LoaderFixture& f = loaderFixture();
    const std::function<ArrayPtr()> inProcess = inProcessCall(f), loaderProcess = loaderProcessCall(f);
    if (!loaderProcess) {
        state.SkipWithError("the loader script does not import");
        return;
    }
    loaderProcess();  // starts the first ready process
    std::vector<double> inProcessSeconds, loaderProcessSeconds, ratios;
    double peak = 0;
    const auto timeCall = [&](const std::function<ArrayPtr()>& call, std::vector<double>& seconds, bool measurePeak) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (measurePeak) std::ofstream("/proc/self/clear_refs") << "5";
        const double before = statusBytes("VmRSS");
        const auto t0 = std::chrono::steady_clock::now();
        ArrayPtr volume = call();
        benchmark::DoNotOptimize(sumOfVolume(*volume));
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (measurePeak) peak = std::max(peak, statusBytes("VmHWM") - before);
        if (volume->shape() != Shape{kFrames, kRows, kAscans} || volume->at<std::uint16_t>({kFrames - 1, 0, 3}) != kFrames + 2)
            state.SkipWithError("wrong volume");
    };
    for (auto _ : state) {
        // The two kinds take turns at going first, so that both meet the
        // machine's load alike.
        if (inProcessSeconds.size() % 2 == 0) {
            timeCall(inProcess, inProcessSeconds, false);
            timeCall(loaderProcess, loaderProcessSeconds, true);
        } else {
            timeCall(loaderProcess, loaderProcessSeconds, true);
            timeCall(inProcess, inProcessSeconds, false);
        }
        state.SetIterationTime(loaderProcessSeconds.back());
        ratios.push_back(loaderProcessSeconds.back() / inProcessSeconds.back());
    }
    const double inProcessMedian = median(inProcessSeconds), loaderProcessMedian = median(loaderProcessSeconds);
    const double inProcessBest = *std::min_element(inProcessSeconds.begin(), inProcessSeconds.end());
    const double loaderProcessBest = *std::min_element(loaderProcessSeconds.begin(), loaderProcessSeconds.end());
    state.counters["in_process_s"] = inProcessMedian;
    state.counters["loader_process_s"] = loaderProcessMedian;
    state.counters["x_in_process"] = median(ratios);
    state.counters["best_in_process_s"] = inProcessBest;
    state.counters["best_loader_process_s"] = loaderProcessBest;
    state.counters["x_in_process_best"] = loaderProcessBest / inProcessBest;
    state.counters["window_peak_x_volume"] = peak / static_cast<double>(kBytes);
}

void BM_LoaderPeakMemory(benchmark::State& state) {
    constexpr std::int64_t frames = 512, rows = 2048, ascans = 2048;
    constexpr double volumeBytes = double(frames * rows * ascans);
    QTemporaryDir folder;
    const QString script = folder.filePath(QStringLiteral("big_volume.py"));
    QFile code(script);
    code.open(QIODevice::WriteOnly);
    code.write(QStringLiteral("import numpy as np\n"
                              "def load_oct(path):\n"
                              "    return np.full((%1, %2, %3), 7, np.uint8)\n")
                   .arg(frames)
                   .arg(rows)
                   .arg(ascans)
                   .toUtf8());
    code.close();
    const auto imported = script_catalog::load_loader_functions_from_path(script);
    const auto loader = script_catalog::find_loader_function(imported.functions, QStringLiteral("big_volume"),
                                                             QStringLiteral("load_oct"));
    if (!loader) {
        state.SkipWithError("the loader script does not import");
        return;
    }
    double peakRatio = 0, seconds = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the next loader process is ready
        const double before = strataview::bench::treeResidentBytes();
        std::atomic<bool> done{false};
        double peak = before;
        std::thread sampler([&] {
            while (!done.load()) {
                peak = std::max(peak, strataview::bench::treeResidentBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        ArrayPtr volume = script_catalog::call_volume_loader(*loader, QStringLiteral("f"));
        seconds = std::max(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        done = true;
        sampler.join();
        peakRatio = std::max(peakRatio, (peak - before) / volumeBytes);
        if (!volume || volume->shape() != Shape{frames, rows, ascans} || volume->at<std::uint8_t>({frames - 1, rows - 1, ascans - 1}) != 7)
            state.SkipWithError("wrong volume");
    }
    state.counters["machine_peak_x_volume"] = peakRatio;
    state.counters["seconds"] = seconds;
}

// The copy alone, into memory touched before: the copy kernel against
// BM_Memcpy, without the cost of a fresh buffer's page faults.
void BM_CopyIntoTouchedMemory(benchmark::State& state, std::vector<int> axes, std::int64_t d0, std::int64_t d1,
                              std::int64_t d2) {
    ArrayBuilder source(DType::UInt16, {d0, d1, d2}, Buffer::Uninitialized{});
    for (std::int64_t i = 0; i < source.size(); ++i) source.data<std::uint16_t>()[i] = static_cast<std::uint16_t>(i);
    const ArrayPtr view = std::move(source).finish()->transpose(axes);
    std::vector<char> to(kBytes, 0);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        python::copyToCOrder(*view, to.data());
        benchmark::DoNotOptimize(to.data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
    state.counters["x_memcpy_touched"] = total / static_cast<double>(state.iterations()) / memcpySeconds(false);
}

}  // namespace

BENCHMARK(BM_LoaderCall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_LoaderPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyIntoNewArray)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandOver, CContiguous, "v", kFrames, kRows, kAscans)->Unit(benchmark::kMillisecond);
// A file stored A-scan by A-scan, as the sample loader returns it.
BENCHMARK_CAPTURE(BM_HandOver, AscanMajorView, "v.transpose(0, 2, 1)", kFrames, kAscans, kRows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandOver, FortranOrder, "v.transpose(2, 1, 0)", kAscans, kRows, kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandOver, ReversedFrames, "v[::-1]", kFrames, kRows, kAscans)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandOver, DepthCrop, "v[:, 8:1032, :]", kFrames, kRows + 16, kAscans)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyIntoTouchedMemory, AscanMajorView, std::vector<int>{0, 2, 1}, kFrames, kAscans, kRows)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyIntoTouchedMemory, FortranOrder, std::vector<int>{2, 1, 0}, kAscans, kRows, kFrames)
    ->Unit(benchmark::kMillisecond);
