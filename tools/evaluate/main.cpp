// Boundary accuracy of the shipped models on held-out phantoms:
//
//   strataview-evaluate-model [--phantoms 20] [--seed 9001] [--frames 16]
//                             [--rows 1024] [--ascans 512] [--model-dir DIR]
//
// Each phantom (its own seed, tilt, curvature, pit and speckle; uint16) goes
// through the window's segmentation path with the normal and the sparse-scan
// model; the table gives the mean absolute error per boundary in depth rows.
// Exit status 1 when a model misses the bar (mean over the boundaries above
// 1.0 rows or any boundary above 2.0).
//
//   strataview-evaluate-model --memory [--frames 128] [--rows 1024] [--ascans 512]
//
// instead runs the normal model once on a crop of such a volume and prints
// the peak memory the run added beside the size of the float32 crop.
//
//   strataview-evaluate-model --real DIR [--subjects NAME,NAME...] [--model-dir DIR]
//
// instead judges both models on B-scans with hand-traced boundaries: the
// .npz files of DIR (all, or those whose stems are named), each holding
// `bscans` (frames, rows, A-scans) and any of the fourteen boundary names
// (frames x A-scans rows). Every B-scan goes through the window's path on its
// own (the B-scans of such a file are not neighbours: the normal model reads
// the B-scan repeated); the table gives per traced boundary the mean absolute
// error, the bias (found minus traced) and the share of A-scans more than 3
// rows off, and below it the mean error when each file runs as one stack.

#include "phantom.h"
#include "segmentation_check.h"
#include "traced_scans.h"

#include "qorvex/core/curveset.h"
#include "qorvex/core/errors.h"

#include "utils/modelutils/model_utils.h"

#include "qorvex/utils/utilsDataProcessing.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

using namespace strataview;

namespace {

struct Args {
    int phantoms = 20;
    unsigned seed = 9001;
    std::int64_t frames = 16, rows = 1024, ascans = 512;
    QString modelDir = QStringLiteral(STRATAVIEW_MODEL_DIR);
    bool memory = false;
    QString real;
    QStringList subjects;
};

Args parse(const QStringList& argv) {
    Args a;
    for (int i = 1; i < argv.size(); ++i) {
        const QString& k = argv[i];
        if (k == QLatin1String("--memory")) {
            a.memory = true;
            continue;
        }
        if (i + 1 >= argv.size()) throw qorvex::ValueError(QStringLiteral("missing value after %1").arg(k));
        const QString v = argv[++i];
        if (k == QLatin1String("--phantoms")) a.phantoms = v.toInt();
        else if (k == QLatin1String("--seed")) a.seed = v.toUInt();
        else if (k == QLatin1String("--frames")) a.frames = v.toLongLong();
        else if (k == QLatin1String("--rows")) a.rows = v.toLongLong();
        else if (k == QLatin1String("--ascans")) a.ascans = v.toLongLong();
        else if (k == QLatin1String("--model-dir")) a.modelDir = v;
        else if (k == QLatin1String("--real")) a.real = v;
        else if (k == QLatin1String("--subjects")) a.subjects = v.split(u',', Qt::SkipEmptyParts);
        else throw qorvex::ValueError(QStringLiteral("unknown option %1").arg(k));
    }
    if (a.phantoms < 1 || a.frames < 1 || a.rows < 64 || a.ascans < 2) throw qorvex::ValueError(QStringLiteral("invalid sizes"));
    return a;
}

// A phantom of its own look for every seed.
phantom::PhantomOptions phantomFor(const Args& a, unsigned seed) {
    auto u = [state = std::uint64_t(seed) * 0x9E3779B97F4A7C15ull + 1]() mutable {
        state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
        return double((state * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;
    };
    phantom::PhantomOptions o;
    o.frames = a.frames;
    o.rows = a.rows;
    o.ascans = a.ascans;
    o.seed = seed;
    o.tilt = -0.12 + 0.24 * u();
    o.curvature = 0.02 + 0.06 * u();
    o.pitDepth = 0.10 * u();
    o.speckle = 0.35 + 0.35 * u();
    return o;
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Peak memory of one run of the normal model beside the crop it reads.
int memoryReport(const Args& args) {
    // The crop is built from phantoms of 8 frames at a time, so that making
    // it leaves no peak of its own above the run's.
    const std::int64_t step = 8;
    std::pair<int, int> rows{0, 0};
    qorvex::ArrayBuilder whole(qorvex::DType::Float32, {0}, qorvex::Buffer::Uninitialized{});
    float* out = nullptr;
    for (std::int64_t f0 = 0; f0 < args.frames; f0 += step) {
        phantom::PhantomOptions o = phantomFor(args, args.seed + unsigned(f0));
        o.frames = std::min(step, args.frames - f0);
        o.dtype = qorvex::DType::Float32;
        const auto grey = qorvex::DataProcessing::mat2gray(phantom::make_phantom(o).oct);
        if (f0 == 0) {
            rows = qorvex::DataProcessing::crop_for_segmentation(grey, {}).second;
            whole = qorvex::ArrayBuilder(qorvex::DType::Float32, {args.frames, rows.second - rows.first, args.ascans},
                                         qorvex::Buffer::Uninitialized{});
            out = whole.data<float>();
        }
        const auto part = grey->slice(1, rows.first, rows.second)->contiguous();
        std::copy_n(part->origin<float>(), part->size(), out + f0 * (rows.second - rows.first) * args.ascans);
    }
    const qorvex::ArrayPtr crop = std::move(whole).finish();
    const auto session = qorvex::create_onnx_session(evaluation::shippedModel(args.modelDir, false), 0, false);
    const double cropMiB = double(crop->size()) * 4.0 / 1048576.0;
    const double before = residentMiB();
    if (peakMiB() > before + 1.0)
        std::printf("(the phantom's own peak, %.0f MiB, hides part of the run's)\n", peakMiB());
    strataview::RunModelOptions options;
    options.channels = 3;
    const auto prediction = strataview::runModel(session, crop, options);
    const auto curves = strataview::generateCurve(prediction, QStringLiteral("0,1,2"), QStringLiteral("None"), nullptr,
                                                  std::nullopt, false, 0);
    const double added = peakMiB() - before;
    std::printf("crop %s float32: %.0f MiB; peak added by the run: %.0f MiB; crop + run: %.2f x the crop\n",
                qPrintable(crop->shapeText()), cropMiB, added, (cropMiB + added) / cropMiB);
    return 0;
}

// Both models on traced B-scans, one B-scan at a time and one stack at a time.
int realReport(const Args& args) {
    const auto files = evaluation::readTracedFolder(args.real, args.subjects);
    std::array<evaluation::TracedErrors, 2> single, stacked;
    std::int64_t bscans = 0, held = 0;
    for (int m = 0; m < 2; ++m) {
        const auto session = qorvex::create_onnx_session(evaluation::shippedModel(args.modelDir, m == 1), 0, false);
        for (const auto& scans : files) {
            for (std::int64_t f = 0; f < scans.bscans->dim(0); ++f) {
                const auto s = evaluation::segment(session, scans.bscans->slice(0, f, f + 1));
                single[m].add(*s.curves, scans, f);
                if (m == 0) held += evaluation::cropHoldsTraces(scans, f, s.top, s.bottom);
            }
            stacked[m].add(*evaluation::segment(session, scans.bscans).curves, scans);
            if (m == 0) bscans += scans.bscans->dim(0);
        }
    }
    QStringList names;
    for (const auto& scans : files) names << scans.name;
    std::printf("Traced B-scans: %lld of %s (%s)\n\n", (long long)bscans, qPrintable(args.real), qPrintable(names.join(u' ')));
    std::printf("| boundary | normal MAE | bias | > 3 rows | sparse-scan MAE | bias | > 3 rows |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    for (int k = 0; k < 14; ++k) {
        if (!single[0].traced(k)) continue;
        std::printf("| %s |", qPrintable(qorvex::boundaryKeys()[k]));
        for (const auto& e : single) std::printf(" %.2f | %+.2f | %.1f %% |", e.meanAbs(k), e.bias(k), 100.0 * e.shareOver(k));
        std::printf("\n");
    }
    std::printf("| mean | %.2f | | | %.2f | | |\n| worst | %.2f | | | %.2f | | |\n", single[0].meanOverTraced(),
                single[1].meanOverTraced(), single[0].worstTraced(), single[1].worstTraced());
    std::printf("\nEach file as one stack of B-scans: mean %.2f (normal), %.2f (sparse-scan)\n",
                stacked[0].meanOverTraced(), stacked[1].meanOverTraced());
    std::printf("The depth crop holds every trace and %d rows below the deepest on %lld of %lld B-scans\n",
                evaluation::kChoroidRows, (long long)held, (long long)bscans);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        const Args args = parse(app.arguments());
        if (args.memory) return memoryReport(args);
        if (!args.real.isEmpty()) return realReport(args);
        std::array<std::array<double, 14>, 2> sum{};
        std::array<double, 2> seconds{};
        std::array<qorvex::InferenceSessionPtr, 2> sessions;
        for (int m = 0; m < 2; ++m)
            sessions[m] = qorvex::create_onnx_session(evaluation::shippedModel(args.modelDir, m == 1), 0, false);
        for (int i = 0; i < args.phantoms; ++i) {
            const phantom::Phantom p = phantom::make_phantom(phantomFor(args, args.seed + unsigned(i)));
            for (int m = 0; m < 2; ++m) {
                const auto t0 = std::chrono::steady_clock::now();
                const auto s = evaluation::segment(sessions[m], p.oct);
                seconds[m] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                const auto e = evaluation::boundaryErrors(*s.curves, *p.curves);
                for (int k = 0; k < 14; ++k) sum[m][k] += e[k] / args.phantoms;
            }
            std::fprintf(stderr, "\rphantom %d/%d", i + 1, args.phantoms);
        }
        std::fprintf(stderr, "\n");
        std::printf("Mean absolute boundary error (rows) on %d phantoms of %lld x %lld x %lld, seeds %u..%u\n\n",
                    args.phantoms, (long long)args.frames, (long long)args.rows, (long long)args.ascans, args.seed,
                    args.seed + unsigned(args.phantoms) - 1);
        std::printf("| boundary | normal | sparse-scan |\n|---|---:|---:|\n");
        for (int k = 0; k < 14; ++k)
            std::printf("| %s | %.3f | %.3f |\n", qPrintable(qorvex::boundaryKeys()[k]), sum[0][k], sum[1][k]);
        bool pass = true;
        std::array<double, 2> mean{}, worst{};
        for (int m = 0; m < 2; ++m) {
            for (double v : sum[m]) mean[m] += v / 14;
            worst[m] = *std::max_element(sum[m].begin(), sum[m].end());
            pass = pass && mean[m] <= 1.0 && worst[m] <= 2.0;
        }
        std::printf("| mean | %.3f | %.3f |\n| worst | %.3f | %.3f |\n", mean[0], mean[1], worst[0], worst[1]);
        std::printf("\nSegmentation time per volume: normal %.2f s, sparse-scan %.2f s\n", seconds[0] / args.phantoms,
                    seconds[1] / args.phantoms);
        std::printf("%s (bar: mean <= 1.0, worst <= 2.0)\n", pass ? "PASS" : "FAIL");
        return pass ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strataview-evaluate-model: %s\n", e.what());
        return 2;
    }
}
