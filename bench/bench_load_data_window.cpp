// Load Data as the user sees it: from the button press to the window's first
// paint that shows B-frame A holding the loaded volume, in the real window
// with the real panel (offscreen), for a phantom volume (500 x 1024 x 500
// uint16 unless STRATAVIEW_BENCH_VOLUME says otherwise) as a TIFF stack and
// as a v7.3 MAT file. Printed beside it:
//   read_s        the file layer's own read of the same file: the median of
//                 reads made right before each load, so that both meet memory
//                 alike (on a virtual machine, memory the host took back costs
//                 several times a read to touch again)
//   ratio_to_read median load time / read_s
//   answered_ms   the median time to the end of the resolution question that
//                 follows (answered here as soon as it shows)
//   best_ratio    the fastest load / the fastest read (a shared machine adds
//                 delays, never takes them away)
//   gui_gap_ms    the longest gap between 1 ms timer ticks on the GUI thread
//                 during the load (how long the window stopped answering)
//   peak_mb       resident memory the load added to the window's process at
//                 its peak (VmHWM reset before each load), beside volume_mb
//   reader_mb     the most private memory the window's child processes (the
//                 file reader) held at once, sampled every 2 ms
//   machine_mb    peak_mb + reader_mb: what the load asked of the machine

#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/workers/job_runner.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/file_decoders.h"
#include "qorvex/utils/hdf5_in_process.h"
#include "ui_StrataViewForm.h"
#include "volume_fixtures.h"
#include "process_memory.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qorvex;
using strataview::bench::childrenPrivateBytes;
using strataview::bench::statusBytes;
using strataview::bench::resetPeakRss;
using strataview::bench::volumeFiles;

namespace {



// Rejects every dialog but a progress dialog once it is shown.
class AnswerOnShow final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() == QEvent::Show && dialog && !qobject_cast<QProgressDialog*>(dialog))
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return false;
    }
};

// The application, telling the benchmark when each event has been handled.
class BenchApplication final : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void(QObject* receiver, QEvent::Type type)> handled;

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        const bool result = QApplication::notify(receiver, event);
        if (handled) handled(receiver, type);
        return result;
    }
};

// Marks the first paint of a widget while `when` holds.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(std::function<bool()> when) : m_when(std::move(when)) {}
    bool painted() const { return m_painted; }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_painted) m_painted = m_when();
        return false;
    }

private:
    std::function<bool()> m_when;
    bool m_painted = false;
};

// B-frame A shows a frame of the volume the window holds.
bool bframeDrawn(const StrataView& window) {
    const auto* panel = qobject_cast<const StrataPanel*>(window.strataPanel());
    if (!panel || !panel->bframes().widgets().octA) return false;
    const ArrayPtr image = panel->bframes().widgets().octA->image();
    const ArrayPtr& loaded = window.scan().oct_data;
    return image && loaded && image->ndim() >= 2 && image->dim(0) * image->dim(1) == loaded->dim(1) * loaded->dim(2);
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void loadThroughTheWindow(benchmark::State& state, const QString& path, const std::function<void()>& read) {
    read();  // the file in the page cache
    double worstGap = 0.0, peak = 0.0, readerPeak = 0.0;
    std::vector<double> loads, reads, answers;
    for (auto _ : state) {
        auto window = std::make_unique<StrataView>();
        window->resize(1400, 900);
        window->show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) QCoreApplication::processEvents();  // the deferred panel

        // The file layer's read right before each load, into memory as fresh
        // (or as reused) as the load's: on a virtual machine the first touch
        // of memory the host has taken back costs several times the read.
        QElapsedTimer readTime;
        readTime.start();
        read();
        reads.push_back(static_cast<double>(readTime.nsecsElapsed()) * 1e-9);

        // The resolution dialog that follows a new OCT is answered as soon as
        // it shows.
        AnswerOnShow answer;
        qApp->installEventFilter(&answer);
        QElapsedTimer sinceTick;
        double gap = 0.0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            gap = std::max(gap, static_cast<double>(sinceTick.nsecsElapsed()) * 1e-6);
            sinceTick.restart();
        });
        // The children's memory is sampled on a thread of its own: a sample
        // reads several files of /proc (0.2 ms), which on the GUI thread
        // would stretch the very work it measures.
        std::atomic<bool> sampling{true};
        std::thread sampler([&sampling, &readerPeak] {
            while (sampling.load()) {
                readerPeak = std::max(readerPeak, childrenPrivateBytes() / 1048576.0);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

        window->ui()->lineEdit_OCTFilename->setText(path);
        // The typed path fills in partners from the folder (the other bench
        // file may pass for a segmentation): load the OCT volume alone.
        window->ui()->lineEdit_OCTAFilename->clear();
        window->ui()->lineEdit_SegFilename->clear();
        resetPeakRss();
        const double startRss = (statusBytes("VmRSS") / 1048576.0);
        QElapsedTimer t;
        // The volume shows once the window has put on screen a paint of
        // B-frame A holding it: the paint pass after the load is applied,
        // which the resolution question that follows a new OCT volume does
        // not hold up (the question waits for its answer, this benchmark's
        // at once, a person's in seconds).
        const auto* panel = qobject_cast<const StrataPanel*>(window->strataPanel());
        PaintWatch bframePaint([&window] { return bframeDrawn(*window); });
        if (panel) panel->bframes().widgets().viewA->viewport()->installEventFilter(&bframePaint);
        double shownAt = -1.0;
        auto* app = static_cast<BenchApplication*>(qApp);
        app->handled = [&](QObject* receiver, QEvent::Type type) {
            if (shownAt < 0 && type == QEvent::UpdateRequest && receiver == window.get() && bframePaint.painted())
                shownAt = static_cast<double>(t.nsecsElapsed()) * 1e-9;
        };
        t.start();
        sinceTick.start();
        ticker.start(1);
        window->ui()->pushButton_loadData->click();
        QElapsedTimer sinceLoadEnded;
        while (!bframeDrawn(*window)) {
            // Blocks until an event comes (the ticker sends one every 1 ms), as
            // the window's own event loop does: the overload with a time limit
            // ignores WaitForMoreEvents and would keep a core busy polling.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (window->loading()._volume_load_worker()) continue;
            if (!sinceLoadEnded.isValid()) sinceLoadEnded.start();
            if (sinceLoadEnded.elapsed() > 5000) break;
        }
        // Without a paint seen, the load ends when the loop saw it drawn.
        const double answered = static_cast<double>(t.nsecsElapsed()) * 1e-9;
        const double seconds = shownAt >= 0 ? shownAt : answered;
        app->handled = nullptr;
        sampling = false;
        sampler.join();
        if (!bframeDrawn(*window)) {
            const std::string why = "nothing drawn: " + window->ui()->statusbar->currentMessage().toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
        state.SetIterationTime(seconds);
        loads.push_back(seconds);
        answers.push_back(answered);
        ticker.stop();
        worstGap = std::max(worstGap, gap);
        peak = std::max(peak, (statusBytes("VmHWM") / 1048576.0) - startRss);
        window->close();
        window.reset();
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * volumeFiles().bytes);
    const double reference = medianOf(reads);
    state.counters["read_s"] = reference;
    state.counters["gui_gap_ms"] = worstGap;
    state.counters["peak_mb"] = peak;
    state.counters["reader_mb"] = readerPeak;
    state.counters["machine_mb"] = peak + readerPeak;
    state.counters["volume_mb"] = static_cast<double>(volumeFiles().bytes) / (1024.0 * 1024.0);
    // The median load: the first loads of a process also pay for pools and
    // caches warming up.
    const double median = medianOf(loads);
    state.counters["median_ms"] = median * 1e3;
    state.counters["answered_ms"] = medianOf(answers) * 1e3;
    state.counters["ratio_to_read"] = median / reference;
    state.counters["best_ratio"] = loads.empty() || reads.empty()
                                       ? 0.0
                                       : *std::min_element(loads.begin(), loads.end()) / *std::min_element(reads.begin(), reads.end());
}

void BM_LoadDataTiff(benchmark::State& state) {
    // The reference is the file layer's read in this very process, as the
    // reader process runs it.
    loadThroughTheWindow(state, volumeFiles().tiff,
                         [] { benchmark::DoNotOptimize(fileio::readStackImageInProcess(volumeFiles().tiff).image); });
}

void BM_LoadDataMat73(benchmark::State& state) {
    // The reference is the file layer's read in this very process, as the
    // reader process runs it.
    loadThroughTheWindow(state, volumeFiles().mat73, [] {
        benchmark::DoNotOptimize(fileio::readMatVolumeInProcess(
            volumeFiles().mat73, {QStringLiteral("oct"), QStringLiteral("imgMat"), QStringLiteral("imageMat")}, QStringLiteral("OCT"), {}, nullptr));
    });
}

BENCHMARK(BM_LoadDataTiff)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDataMat73)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
