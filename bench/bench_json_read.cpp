// JSON curve files: a flat document of a million keys beside its curves
// (read), and documents past what a curve file needs (1.1 million keys; 1.1
// million empty dictionaries in a list: refused). Each is timed beside a
// plain read() of the same file and Python's json.loads of it, measured in
// the same run: "x_plain_read" and "x_json_loads" are our median time as a
// multiple of theirs; "median_s" is ours, for the bar of 2 s a million keys.

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>
#include <QTemporaryDir>

#include "numpy_reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace qorvex;

namespace {

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

QString writeFile(const QString& name, const QByteArray& text) {
    const QString path = scratch().filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    return path;
}

QByteArray flatKeys(int keys) {
    QByteArray text = R"({"curves": {"ILM": [[1, 2, 3]]})";
    text.reserve(keys * 16);
    for (int k = 0; k < keys; ++k) text += ",\"k" + QByteArray::number(k) + "\":" + QByteArray::number(k % 7);
    return text + "}";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Fn> double medianSeconds(int runs, Fn&& fn) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

// Reads `path` as a curve file (`read`: it is read, else refused) five
// times, then the references once.
void timeRead(benchmark::State& state, const QString& path, bool read) {
    bool asExpected = true;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            asExpected = asExpected && read == (FileIO::read_curve_json_file(path) != nullptr);
        } catch (const ValueError&) {
            asExpected = asExpected && !read;
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (!asExpected) state.SkipWithError(read ? "the file was not read" : "the file was not refused");
    const double ours = median(times);
    state.counters["median_s"] = ours;
    const double plain = medianSeconds(5, [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(f.readAll());
    });
    state.counters["x_plain_read"] = ours / plain;
    const double python = pythonReferenceSeconds("json_loads_reference.py", {path.toStdString()});
    if (python > 0) {
        state.counters["json_loads_s"] = python;
        state.counters["x_json_loads"] = ours / python;
    }
}

void BM_MillionKeysRead(benchmark::State& state) {
    static const QString path = writeFile(QStringLiteral("million.json"), flatKeys(1000000));
    timeRead(state, path, true);
}

void BM_TooManyKeysRefused(benchmark::State& state) {
    static const QString path = writeFile(QStringLiteral("keys.json"), flatKeys(1100000));
    timeRead(state, path, false);
}

void BM_TooManyDictionariesRefused(benchmark::State& state) {
    static const QString path = writeFile(QStringLiteral("dicts.json"), "[" + QByteArray("{},").repeated(1100000) + "{}]");
    timeRead(state, path, false);
}

}  // namespace

BENCHMARK(BM_MillionKeysRead)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TooManyKeysRefused)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TooManyDictionariesRefused)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
