// The layer-segmentation network over a 128 x 416 x 512 crop (runModel with
// the shipped normal and sparse-scan models on the OpenCV provider, all
// cores), beside the same network run in torch on the same machine
// (torch_layer_net.py; skipped when torch is not installed). The runModel
// rows also carry "x_torch": their time per run over torch's, measured in
// the same run (at most 1.5 is the goal).

#include "numpy_reference.h"
#include "segmentation_check.h"

#include "utils/modelutils/model_utils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <random>

using namespace qorvex;

namespace {

constexpr std::int64_t kFrames = 128, kRows = 416, kAscans = 512;

const ArrayPtr& crop() {
    static const ArrayPtr c = [] {
        ArrayBuilder b(DType::Float32, {kFrames, kRows, kAscans}, Buffer::Uninitialized{});
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0.f, 1.f);
        for (std::int64_t i = 0; i < b.size(); ++i) b.data<float>()[i] = u(rng);
        return std::move(b).finish();
    }();
    return c;
}

// The torch time for the crop, measured once per channel count.
double torchSeconds(int channels) {
    static std::map<int, double> seconds;
    const auto it = seconds.find(channels);
    if (it != seconds.end()) return it->second;
    return seconds[channels] = pythonReferenceSeconds(
               "torch_layer_net.py",
               {std::to_string(channels), std::to_string(kFrames), std::to_string(kRows), std::to_string(kAscans)});
}

void BM_RunModel(benchmark::State& state, bool sparse) {
    const auto session =
        create_onnx_session(strataview::evaluation::shippedModel(QStringLiteral(STRATAVIEW_MODEL_DIR), sparse), 0, false);
    strataview::RunModelOptions options;
    options.channels = sparse ? 1 : 3;
    const double reference = torchSeconds(options.channels);
    double best = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(strataview::runModel(session, crop(), options));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    if (reference > 0) state.counters["x_torch"] = best / reference;
}

void BM_Torch(benchmark::State& state, int channels) {
    const double seconds = torchSeconds(channels);
    if (seconds < 0) {
        state.SkipWithError("torch is not installed");
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
}

}  // namespace

BENCHMARK_CAPTURE(BM_RunModel, Normal, false)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Torch, Normal, 3)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RunModel, Sparse, true)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Torch, Sparse, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
