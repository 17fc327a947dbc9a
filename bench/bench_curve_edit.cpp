// A Pen stroke on B-frame B: 200 pointer moves across a 1024-row x 500
// A-scan B-frame of a 500-frame volume with the fourteen boundaries. Each
// move runs what an edit costs without the screen flush: the editor plot's
// drag handling (the edit and the curve item's new path) and the checked
// write-back of the edited curve into the active curve set (a float64 copy
// of the boundary with the frame's row replaced).
//
// Reported per move: the median, the 95th percentile and the worst time in
// ms, and the median against a memcpy of one boundary array (500 x 500
// doubles) timed in the same run. The target is at most 2 ms per move.

#include "StrataPanel/PanelInteraction.h"

#include "qorvex/core/curveset.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/plot_item.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr std::int64_t kFrames = 500, kRows = 1024, kAscans = 500;
constexpr int kMoves = 200;
constexpr int kFrame = 250;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

qorvex::CurveSetPtr boundaries() {
    auto set = std::make_shared<qorvex::CurveSet>();
    const QStringList& keys = qorvex::boundaryKeys();
    for (int b = 0; b < keys.size(); ++b) {
        std::vector<double> v(static_cast<std::size_t>(kFrames * kAscans));
        for (std::int64_t f = 0; f < kFrames; ++f)
            for (std::int64_t a = 0; a < kAscans; ++a)
                v[static_cast<std::size_t>(f * kAscans + a)] = 200.0 + 40.0 * b + 10.0 * std::sin(0.01 * double(a + f));
        set->curves.emplace_back(keys[b], qorvex::NdArray::fromVector<double>({kFrames, kAscans}, v));
    }
    return set;
}

double memcpyReference(const qorvex::NdArray& array) {
    std::vector<double> copy(static_cast<std::size_t>(array.size()));
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(copy.data(), array.origin<double>(), copy.size() * sizeof(double));
        benchmark::DoNotOptimize(copy.data());
        times.push_back(seconds(t0));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_PenStrokeMove(benchmark::State& state) {
    const qorvex::CurveSetPtr set = boundaries();
    qorvex::host::CurveEditorPlot plot;
    plot.setVolumeData(qorvex::NdArray::zeros(qorvex::DType::UInt8, {1, kRows, kAscans}));
    QVector<QVector<double>> curves;
    for (const auto& [key, a] : set->curves) {
        const auto row = a->take(0, kFrame)->toVector<double>();
        curves.push_back(QVector<double>(row.begin(), row.end()));
    }
    plot.set_curve(curves, QVector<qorvex::host::CurvePen>(curves.size()));
    plot.plot();
    plot.setEditorType(QStringLiteral("Pen"));
    const int idx = 5;
    const double y0 = curves[idx][100];
    const double reference = memcpyReference(*set->curves[idx].second);

    std::vector<double> moves;
    for (auto _ : state) {
        plot.mousePressed({QPointF(100.0, y0), Qt::LeftButton, Qt::NoModifier, 1.0});
        for (int i = 1; i <= kMoves; ++i) {
            const QPointF at(100.0 + 1.5 * i, y0 + 20.0 * std::sin(0.05 * i));
            const auto t0 = Clock::now();
            plot.mouseDragged({at, Qt::LeftButton, Qt::NoModifier, 1.0});
            const QVector<double>& edited = plot.curves()[idx];
            const auto edit = strata_panel::editedBoundaryRow(
                *set, idx, kFrame, std::span<const double>(edited.constData(), edited.size()), false);
            if (!edit) {
                state.SkipWithError("the edit was refused");
                return;
            }
            set->setCurve(edit->key, edit->values);
            moves.push_back(seconds(t0));
        }
        plot.mouseReleased({QPointF(400.0, y0), Qt::LeftButton, Qt::NoModifier, 1.0});
    }
    std::sort(moves.begin(), moves.end());
    const double median = moves[moves.size() / 2];
    state.counters["move_ms"] = median * 1e3;
    state.counters["p95_move_ms"] = moves[moves.size() * 95 / 100] * 1e3;
    state.counters["worst_move_ms"] = moves.back() * 1e3;
    state.counters["move_vs_memcpy"] = median / reference;
}

}  // namespace

BENCHMARK(BM_PenStrokeMove)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
