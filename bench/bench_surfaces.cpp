// The 3-D view's boundary surfaces on 512 frames x 512 A-scans (a phantom's
// fourteen boundaries): one surface built and handed to VTK through the
// panel's redraw (bar 40 ms), all fourteen in the all-boundaries mode (bar
// 300 ms), and one rendered frame of the fourteen at 800 x 600 (printed, no
// bar). The reference is a memcpy of one surface's point data (512 x 512 x 3
// doubles), measured in the same run: each result also
// reports its multiple of that copy ("x_memcpy"), and "within_bar" says
// whether the median met the bar on this machine.
//
// Needs an OpenGL 3.2 display: run under xvfb-run.

#include "fake_host.h"
#include "panel_3d_probe.h"

#include "StrataPanel/LightingPresets.h"
#include "StrataPanel/StrataPanelModule.h"
#include "StrataPanel/SurfaceMesh.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"

#include "qorvex/vtk/vtk_view.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::int64_t kSide = 512;

const strataview::phantom::Phantom& phantom() {
    static const strataview::phantom::Phantom p = [] {
        strataview::phantom::PhantomOptions o;
        o.frames = kSide;
        o.rows = 64;  // the surfaces need the boundaries only
        o.ascans = kSide;
        o.dtype = qorvex::DType::UInt8;
        return strataview::phantom::make_phantom(o);
    }();
    return p;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double g_memcpyMs = 0.0;  // the reference of this run

void report(benchmark::State& state, const std::vector<double>& seconds, double barMs) {
    const double ms = median(seconds) * 1e3;
    state.counters["median_ms"] = ms;
    if (g_memcpyMs > 0.0) state.counters["x_memcpy"] = ms / g_memcpyMs;
    if (barMs > 0.0) {
        state.counters["bar_ms"] = barMs;
        state.counters["within_bar"] = ms <= barMs ? 1.0 : 0.0;
    }
}

template <class F> double timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MemcpyOnePointSet(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(kSide * kSide * 3);
    std::vector<double> source(n, 1.5);
    std::vector<double> seconds;
    for (auto _ : state) {
        seconds.push_back(timed([&] {
            std::unique_ptr<double[]> target(new double[n]);
            std::memcpy(target.get(), source.data(), n * sizeof(double));
            benchmark::DoNotOptimize(target.get());
            benchmark::ClobberMemory();
        }));
    }
    g_memcpyMs = median(seconds) * 1e3;
    report(state, seconds, 0.0);
}

void BM_MeshOnly(benchmark::State& state) {
    const qorvex::ArrayPtr curve = phantom().curves->curve("ILM");
    std::vector<double> seconds;
    for (auto _ : state)
        seconds.push_back(timed([&] {
            auto mesh = strata_panel::boundarySurfaceMesh({curve.get(), nullptr, double(kSide), false});
            benchmark::DoNotOptimize(mesh.Get());
        }));
    report(state, seconds, 0.0);
}

// The panel's 3-D redraw of the stand-in window's phantom, in the single or
// the all-boundaries mode.
void panelRedraw(benchmark::State& state, bool allCurves, double barMs) {
    auto host = std::make_shared<FakeHost>();
    host->state.active = phantom().curves;
    host->frame->setRange(1, static_cast<int>(kSide));
    StrataPanel panel(host);
    {
        const QSignalBlocker blocker(panel.form().checkBox_all_curves_3d);
        panel.form().checkBox_all_curves_3d->setChecked(allCurves);
    }
    std::vector<double> seconds;
    for (auto _ : state)
        seconds.push_back(timed([&] { panel._refreshGUI(UpdateUIItems{.enfaceB_img = true}); }));
    const auto& vtk = Panel3DProbe::vtk(panel);
    std::int64_t points = 0;
    if (allCurves) {
        for (const auto& entry : vtk.multi)
            if (entry.second.first->GetVisibility()) points += entry.second.second->GetInput()->GetNumberOfPoints();
    } else {
        points = vtk.curve_vtk_mapper->GetInput()->GetNumberOfPoints();
    }
    state.counters["points"] = static_cast<double>(points);
    report(state, seconds, barMs);
}

void BM_PanelOneSurface(benchmark::State& state) { panelRedraw(state, false, 40.0); }
void BM_PanelAllFourteen(benchmark::State& state) { panelRedraw(state, true, 300.0); }

// One frame of the fourteen surfaces in an 800 x 600 view with the studio
// lights: "new meshes" includes handing fresh meshes to the GPU, "camera
// turn" draws the same meshes from a turned camera.
void renderFrames(benchmark::State& state, bool newMeshes) {
    qorvex::vtk::VtkView view;
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();
    strata_panel::applyLightingPreset(view.renderer(), QStringLiteral("Studio"));
    const auto& set = *phantom().curves;
    std::vector<std::pair<vtkSmartPointer<vtkActor>, vtkSmartPointer<vtkPolyDataMapper>>> surfaces;
    const auto build = [&] {
        auto quads = strata_panel::gridQuads(kSide, kSide);
        for (std::size_t i = 0; i < set.curves.size(); ++i)
            surfaces[i].second->SetInputData(
                strata_panel::boundarySurfaceMesh({set.curves[i].second.get(), nullptr, double(kSide), false}, quads));
    };
    for (std::size_t i = 0; i < set.curves.size(); ++i) {
        auto actor = vtkSmartPointer<vtkActor>::New();
        auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
        mapper->ScalarVisibilityOff();
        actor->SetMapper(mapper);
        actor->GetProperty()->SetColor(double(i) / 14.0, 0.5, 1.0 - double(i) / 14.0);
        view.renderer()->AddActor(actor);
        surfaces.emplace_back(actor, mapper);
    }
    build();
    vtkCamera* camera = view.renderer()->GetActiveCamera();
    camera->SetPosition(kSide / 2.0, kSide / 2.0, 1000.0);
    camera->SetFocalPoint(kSide / 2.0, kSide / 2.0, 0.0);
    camera->SetViewUp(-1.0, 0.0, 0.0);
    camera->Elevation(30.0);
    view.renderer()->ResetCameraScreenSpace();
    benchmark::DoNotOptimize(view.grabFramebuffer().constBits());

    std::vector<double> seconds;
    for (auto _ : state) {
        if (newMeshes) {
            state.PauseTiming();
            build();
            state.ResumeTiming();
        } else {
            camera->Azimuth(2.0);
        }
        seconds.push_back(timed([&] { benchmark::DoNotOptimize(view.grabFramebuffer().constBits()); }));
    }
    report(state, seconds, 0.0);
}

void BM_RenderFourteenNewMeshes(benchmark::State& state) { renderFrames(state, true); }
void BM_RenderFourteenCameraTurn(benchmark::State& state) { renderFrames(state, false); }

}  // namespace

BENCHMARK(BM_MemcpyOnePointSet)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshOnly)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelOneSurface)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelAllFourteen)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFourteenNewMeshes)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFourteenCameraTurn)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    strata_panel::ensurePanelModuleLoaded();
    if (!strata_panel::vtkAvailable()) {
        fprintf(stderr, "bench_surfaces needs an OpenGL 3.2 display (run it under xvfb-run)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
