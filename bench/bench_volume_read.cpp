// Volume reading: a phantom volume (500 x 1024 x 500 uint16 unless
// STRATAVIEW_BENCH_VOLUME="FxRxA" says otherwise) read as a TIFF stack, as a
// v7.3 MAT file, as an uncompressed v5 MAT file (as MATLAB's -v6 and SciPy
// write them) and a compressed one (as our writer writes them, also as
// float32) and as a qvd file, beside the Python readers (tifffile, h5py,
// scipy.io.loadmat) of the same files, and the refusal of damaged copies.
//
// The reference is a plain read() of the volume's bytes from the page cache
// into a fresh huge-page buffer, measured in the same run: each reader
// reports its median time as "x_plain_read", a multiple of that, and as
// "x_python", a multiple of the Python reader's median time. "peak_x_volume" is the
// resident memory a read added at its peak (VmHWM reset before it) over the
// volume's size; "python_peak_x_volume" the same of the Python reader.

#include "volume_fixtures.h"
#include "process_memory.h"
#include "qorvex/utils/fileIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "numpy_reference.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace qorvex;
using strataview::bench::statusBytes;
using strataview::bench::resetPeakRss;

namespace {

struct Files {
    QTemporaryDir dir;
    QString raw, tiff, mat73, mat5, mat5z, mat5zFloat, qvd;
    std::int64_t bytes = 0;
};

Files& files() {
    // Destroyed at exit, which removes the files.
    static const std::unique_ptr<Files> f = [] {
        auto out = std::make_unique<Files>();
        const auto p = strataview::phantom::make_phantom(strataview::bench::benchVolumeOptions());
        out->bytes = p.oct->size() * 2;
        out->raw = out->dir.filePath(QStringLiteral("v.raw"));
        {
            QFile f(out->raw);
            f.open(QIODevice::WriteOnly);
            f.write(p.oct->origin<char>(), out->bytes);
        }
        out->tiff = out->dir.filePath(QStringLiteral("v.tif"));
        FileIO::write_stack_image_file(out->tiff, p.oct);
        out->mat73 = out->dir.filePath(QStringLiteral("v73.mat"));
        strataview::bench::writeVolumeMat(out->mat73, p.oct, MAT_FT_MAT73, MAT_COMPRESSION_NONE);
        out->mat5 = out->dir.filePath(QStringLiteral("v5.mat"));
        strataview::bench::writeVolumeMat(out->mat5, p.oct, MAT_FT_MAT5, MAT_COMPRESSION_NONE);
        out->mat5z = out->dir.filePath(QStringLiteral("v5z.mat"));
        FileIO::write_mat_file(out->mat5z, ValueDict{{QStringLiteral("oct"), p.oct}});
        out->qvd = out->dir.filePath(QStringLiteral("v.qvd"));
        FileIO::write_qvd_file(out->qvd, ValueDict{{QStringLiteral("oct"), p.oct}});
        out->mat5zFloat = out->dir.filePath(QStringLiteral("v5zf.mat"));
        FileIO::write_mat_file(out->mat5zFloat, ValueDict{{QStringLiteral("oct"), p.oct->astype(DType::Float32)}});
        return out;
    }();
    return *f;
}

// The Python reader's median time and the resident memory its read added at
// its peak, in bytes (negative when it could not be run).
struct PythonReference {
    double seconds = -1;
    double peakBytes = -1;
};

PythonReference pythonReference(const std::string& kind, const QString& path, const std::string& dataset = {}) {
    std::string cmd = "/usr/bin/python3 '" STRATAVIEW_BENCH_DIR "/volume_read_reference.py' '" + kind + "' '" +
                      path.toStdString() + "'";
    if (!dataset.empty()) cmd += " '" + dataset + "'";
    cmd += " 2>/dev/null";
    PythonReference r;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf %lf", &r.seconds, &r.peakBytes) != 2) r = {};
        pclose(pipe);
    }
    return r;
}



double g_plainSeconds = -1;  // median time of one plain read, once measured

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs `read` once per iteration, timing each; reports the bytes per second,
// the Python reader's time and peak, the multiple of the plain read and of
// the Python reader (median times), and the memory the read added at its
// peak over the volume's size.
template <class Fn>
void timeReads(benchmark::State& state, const PythonReference& python, Fn&& read, std::int64_t volumeBytes = files().bytes) {
    double peak = 0;
    std::vector<double> times;
    for (auto _ : state) {
        resetPeakRss();
        const double before = statusBytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        {
            const auto result = read();
            benchmark::DoNotOptimize(result);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            peak = std::max(peak, statusBytes("VmHWM") - before);
        }
        state.SetIterationTime(times.back());
    }
    const double typical = median(times);
    state.SetBytesProcessed(state.iterations() * volumeBytes);
    state.counters["median_ms"] = typical * 1e3;
    state.counters["peak_x_volume"] = peak / static_cast<double>(volumeBytes);
    if (python.seconds >= 0) {
        state.counters["python_s"] = python.seconds;
        state.counters["x_python"] = typical / python.seconds;
        state.counters["python_peak_x_volume"] = python.peakBytes / static_cast<double>(volumeBytes);
    }
    if (g_plainSeconds > 0) state.counters["x_plain_read"] = typical / g_plainSeconds;
}

// read() of the raw volume bytes into a fresh huge-page buffer.
void BM_PlainRead(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(files().raw);
    const auto bytes = static_cast<std::size_t>(files().bytes);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Buffer buffer(bytes, Buffer::Uninitialized{});
        const int fd = ::open(path.constData(), O_RDONLY);
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t got = ::read(fd, buffer.mutableData() + done, bytes - done);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(times.back());
        if (done != bytes) state.SkipWithError("short read");
    }
    g_plainSeconds = median(times);
    state.counters["median_ms"] = g_plainSeconds * 1e3;
    state.SetBytesProcessed(state.iterations() * files().bytes);
    const double python = pythonReference("plain", files().raw).seconds;
    if (python >= 0) state.counters["python_s"] = python;
}

void BM_ReadTiff(benchmark::State& state) {
    timeReads(state, pythonReference("tifffile", files().tiff), [] { return FileIO::read_stack_image_file(files().tiff).image; });
}

void BM_ReadMat73(benchmark::State& state) {
    timeReads(state, pythonReference("h5py", files().mat73, "oct"), [] { return FileIO::read_mat_oct_file(files().mat73); });
}

void BM_ReadMat5(benchmark::State& state) {
    timeReads(state, pythonReference("scipy", files().mat5, "oct"), [] { return FileIO::read_mat_oct_file(files().mat5); });
}

void BM_ReadMat5Compressed(benchmark::State& state) {
    timeReads(state, pythonReference("scipy", files().mat5z, "oct"), [] { return FileIO::read_mat_oct_file(files().mat5z); });
}

void BM_ReadMat5CompressedFloat32(benchmark::State& state) {
    timeReads(
        state, pythonReference("scipy", files().mat5zFloat, "oct"), [] { return FileIO::read_mat_oct_file(files().mat5zFloat); },
        files().bytes * 2);
}

void BM_ReadQvd(benchmark::State& state) {
    timeReads(state, pythonReference("h5py", files().qvd, "oct"), [] { return FileIO::read_qvd_file(files().qvd); });
}

// The refusal of a damaged file: the first MB of the TIFF, v7.3, compressed
// v5 and qvd files, each read and refused, five times; "median_ms" is the
// median of them all, "slowest_ms" the slowest refusal.
void BM_RefuseDamaged(benchmark::State& state) {
    std::vector<QString> cut;
    for (const QString& path : {files().tiff, files().mat73, files().mat5z, files().qvd}) {
        QFile in(path);
        const QString to = path + QStringLiteral(".cut") + QFileInfo(path).suffix().prepend('.');
        QFile out(to);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(in.read(1 << 20)) != (1 << 20))
            state.SkipWithError("cannot write the damaged files");
        cut.push_back(to);
    }
    std::vector<double> times;
    for (auto _ : state) {
        for (const QString& path : cut) {
            const auto start = std::chrono::steady_clock::now();
            bool refused = false;
            try {
                if (path.endsWith(QLatin1String(".tif"))) FileIO::read_stack_image_file(path);
                else if (path.endsWith(QLatin1String(".qvd"))) FileIO::read_qvd_file(path);
                else FileIO::read_mat_oct_file(path);
            } catch (const std::exception&) {
                refused = true;
            }
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (!refused) state.SkipWithError("a damaged file was read");
        }
        state.SetIterationTime(std::accumulate(times.end() - static_cast<std::ptrdiff_t>(cut.size()), times.end(), 0.0));
    }
    state.counters["median_ms"] = median(times) * 1e3;
    state.counters["slowest_ms"] = *std::max_element(times.begin(), times.end()) * 1e3;
    for (const QString& path : cut) QFile::remove(path);
}

// Five reads each: the ratios are of median times.
BENCHMARK(BM_PlainRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTiff)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMat73)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMat5)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMat5Compressed)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMat5CompressedFloat32)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadQvd)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseDamaged)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
