// Boundary accuracy of the shipped models through the window's own AI path
// (the preparation and run the window uses, from the volume and its depth
// ROI boxes to the boundaries in the volume's rows):
//
//   strataview-evaluate-model [--phantoms 20] [--seed 9001] [--frames 16]
//                             [--rows 1024] [--ascans 512] [--model-dir DIR]
//
// Each phantom (its own seed, tilt, curvature, pit and speckle; uint16) goes
// through the path with the normal and the sparse-scan model, with the ROI
// boxes holding the automatic ROI a load puts there, the whole depth (where
// that differs) and three random ROIs around the retina; the table gives the
// mean absolute error per boundary in depth rows. Exit status 1 when a model
// misses the bar on the automatic ROI (mean over the boundaries above 1.0
// rows or any boundary above 2.0).
//
//   strataview-evaluate-model --sample [--model-dir DIR]
//
// instead judges the sample scripts/run.sh opens (strataview-phantom's
// default volume) with its automatic ROI: per boundary the mean error and
// the worst A-scan. Exit status 1 when a boundary is more than 1.0 rows off
// on average or any A-scan more than 10.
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
// (frames x A-scans rows). Each file runs as one volume with its automatic
// ROI, as the window runs it; the table gives per traced boundary the mean
// absolute error, the bias (found minus traced) and the share of A-scans
// more than 3 rows off, and for the untraced boundaries the share of
// neighbouring A-scans more than 10 rows apart (per file, the worst), the
// largest such jump and the A-scans out of anatomical order.

#include "boundary_jumps.h"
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
#include <functional>
#include <random>
#include <string>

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
    bool sample = false;
    QString real;
    QStringList subjects;
};

Args parse(const QStringList& argv) {
    Args a;
    for (int i = 1; i < argv.size(); ++i) {
        const QString& k = argv[i];
        if (k == QLatin1String("--memory") || k == QLatin1String("--sample")) {
            (k == QLatin1String("--memory") ? a.memory : a.sample) = true;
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

const char* const kModelNames[2] = {"normal", "sparse-scan"};

std::array<qorvex::InferenceSessionPtr, 2> shippedSessions(const Args& args) {
    std::array<qorvex::InferenceSessionPtr, 2> sessions;
    for (int m = 0; m < 2; ++m)
        sessions[m] = qorvex::create_onnx_session(evaluation::shippedModel(args.modelDir, m == 1), 0, false);
    return sessions;
}

// Both models on traced B-scans, each file as one volume through the
// window's path with its automatic ROI.
int realReport(const Args& args) {
    const auto files = evaluation::readTracedFolder(args.real, args.subjects);
    const auto sessions = shippedSessions(args);
    std::array<evaluation::TracedErrors, 2> traced, wholeDepth;
    std::array<std::vector<evaluation::BoundaryJumps>, 2> jumps;
    std::int64_t bscans = 0, held = 0;
    QStringList names, rois;
    for (const auto& scans : files) {
        for (int m = 0; m < 2; ++m) {
            const auto s = evaluation::segment(sessions[m], scans.bscans);
            traced[m].add(*s.curves, scans);
            jumps[m].emplace_back().add(*s.curves);
            if (s.top != 0 || s.bottom != scans.bscans->dim(1))
                wholeDepth[m].add(*evaluation::segment(sessions[m], scans.bscans, {evaluation::DepthRows::Kind::FullDepth, {}}).curves,
                                  scans);
            if (m == 0) {
                for (std::int64_t f = 0; f < scans.bscans->dim(0); ++f) held += evaluation::cropHoldsTraces(scans, f, s.top, s.bottom);
                rois << QStringLiteral("%1 rows %2-%3").arg(scans.name).arg(s.top).arg(s.bottom);
            }
        }
        bscans += scans.bscans->dim(0);
        names << scans.name;
    }
    std::printf("Traced B-scans: %lld of %s (%s), each file as one volume with its automatic ROI (%s)\n\n",
                (long long)bscans, qPrintable(args.real), qPrintable(names.join(u' ')), qPrintable(rois.join(QStringLiteral(", "))));
    std::printf("| boundary | normal MAE | bias | > 3 rows | sparse-scan MAE | bias | > 3 rows |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    for (int k = 0; k < 14; ++k) {
        if (!traced[0].traced(k)) continue;
        std::printf("| %s |", qPrintable(qorvex::boundaryKeys()[k]));
        for (const auto& e : traced) std::printf(" %.2f | %+.2f | %.1f %% |", e.meanAbs(k), e.bias(k), 100.0 * e.shareOver(k));
        std::printf("\n");
    }
    std::printf("| mean | %.2f | | | %.2f | | |\n| worst | %.2f | | | %.2f | | |\n\n", traced[0].meanOverTraced(),
                traced[1].meanOverTraced(), traced[0].worstTraced(), traced[1].worstTraced());
    if (wholeDepth[0].traced(1))
        std::printf("The whole depth where it differs from the automatic ROI: mean %.2f (normal), %.2f (sparse-scan)\n\n",
                    wholeDepth[0].meanOverTraced(), wholeDepth[1].meanOverTraced());
    std::printf("Untraced boundaries: share of neighbouring A-scans more than %.0f rows apart (the worst file) and the "
                "largest jump\n\n| boundary | normal | largest | sparse-scan | largest |\n|---|---:|---:|---:|---:|\n",
                evaluation::kJumpRows);
    for (int k = 0; k < 14; ++k) {
        if (traced[0].traced(k)) continue;
        std::printf("| %s |", qPrintable(qorvex::boundaryKeys()[k]));
        for (const auto& perFile : jumps) {
            double share = 0, worst = 0;
            for (const auto& j : perFile) share = std::max(share, j.share(k)), worst = std::max(worst, j.worst(k));
            std::printf(" %.2f %% | %.1f |", 100.0 * share, worst);
        }
        std::printf("\n");
    }
    for (int m = 0; m < 2; ++m) {
        std::int64_t out = 0;
        for (const auto& j : jumps[m]) out += j.outOfOrder();
        std::printf("\n%s: %lld A-scans with a boundary above the one before it", kModelNames[m], (long long)out);
    }
    std::printf("\nThe depth crop holds every trace and %d rows below the deepest on %lld of %lld B-scans\n",
                evaluation::kChoroidRows, (long long)held, (long long)bscans);
    return 0;
}

// The sample scripts/run.sh opens, with its automatic ROI.
int sampleReport(const Args& args) {
    const phantom::PhantomOptions o = phantom::sampleOptions();
    const phantom::Phantom p = phantom::make_phantom(o);
    const auto truth = evaluation::fullyTraced(QStringLiteral("sample"), p.oct, *p.curves);
    const auto sessions = shippedSessions(args);
    std::array<evaluation::TracedErrors, 2> e;
    std::pair<int, int> rows;
    for (int m = 0; m < 2; ++m) {
        const auto s = evaluation::segment(sessions[m], p.oct);
        e[m].add(*s.curves, truth);
        rows = {s.top, s.bottom};
    }
    std::printf("The sample of scripts/run.sh (%lld x %lld x %lld), automatic ROI rows %d-%d\n\n"
                "| boundary | normal mean | bias | worst A-scan | sparse-scan mean | bias | worst A-scan |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n",
                (long long)o.frames, (long long)o.rows, (long long)o.ascans, rows.first, rows.second);
    bool pass = true;
    for (int k = 0; k < 14; ++k) {
        std::printf("| %s |", qPrintable(qorvex::boundaryKeys()[k]));
        for (const auto& m : e) {
            std::printf(" %.2f | %+.2f | %.1f |", m.meanAbs(k), m.bias(k), m.worstAScan(k));
            pass = pass && m.meanAbs(k) <= 1.0 && m.worstAScan(k) <= 10.0;
        }
        std::printf("\n");
    }
    std::printf("| mean | %.2f | | | %.2f | | |\n\n%s (bar: every boundary <= 1.0 rows, no A-scan more than 10 off)\n",
                e[0].meanOverTraced(), e[1].meanOverTraced(), pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

// Three random ROIs of a phantom around its retina, from its own seed.
std::vector<std::pair<int, int>> randomRois(const phantom::Phantom& p, unsigned seed) {
    const auto pvd = p.curves->curve(qorvex::boundaryKeys().front())->toVector<double>();
    const auto choroid = p.curves->curve(qorvex::boundaryKeys().back())->toVector<double>();
    const int rows = static_cast<int>(p.oct->dim(1));
    const int first = std::max(0, static_cast<int>(*std::min_element(pvd.begin(), pvd.end())) - 2);
    const int last = std::min(rows, static_cast<int>(std::ceil(*std::max_element(choroid.begin(), choroid.end()))) + 2);
    std::mt19937 rng(seed);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < 3; ++i)
        out.emplace_back(std::uniform_int_distribution<int>(0, first)(rng), std::uniform_int_distribution<int>(last, rows)(rng));
    return out;
}

// Both models on held-out phantoms, with the automatic ROI, the whole depth
// and random ROIs.
int phantomReport(const Args& args) {
    enum Path { Automatic, Full, Random, Paths };
    const char* const pathNames[Paths] = {"automatic ROI", "whole depth", "random ROIs"};
    std::array<std::array<evaluation::TracedErrors, Paths>, 2> e;
    std::array<double, 2> seconds{};
    const auto sessions = shippedSessions(args);
    int differing = 0;
    for (int i = 0; i < args.phantoms; ++i) {
        const unsigned seed = args.seed + unsigned(i);
        const phantom::Phantom p = phantom::make_phantom(phantomFor(args, seed));
        const auto truth = evaluation::fullyTraced(QString::number(seed), p.oct, *p.curves);
        using Depth = evaluation::DepthRows;
        const bool fullDiffers = evaluation::roiRows(p.oct, {}) != evaluation::roiRows(p.oct, {Depth::Kind::FullDepth, {}});
        differing += fullDiffers;
        for (int m = 0; m < 2; ++m) {
            const auto t0 = std::chrono::steady_clock::now();
            e[m][Automatic].add(*evaluation::segment(sessions[m], p.oct).curves, truth);
            seconds[m] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (fullDiffers) e[m][Full].add(*evaluation::segment(sessions[m], p.oct, {Depth::Kind::FullDepth, {}}).curves, truth);
            for (const auto& roi : randomRois(p, seed))
                e[m][Random].add(*evaluation::segment(sessions[m], p.oct, {Depth::Kind::Given, roi}).curves, truth);
        }
        std::fprintf(stderr, "\rphantom %d/%d", i + 1, args.phantoms);
    }
    std::fprintf(stderr, "\n");
    std::printf("Mean absolute boundary error (rows) on %d phantoms of %lld x %lld x %lld, seeds %u..%u, through the "
                "window's path (the whole depth differs from the automatic ROI on %d of them)\n\n",
                args.phantoms, (long long)args.frames, (long long)args.rows, (long long)args.ascans, args.seed,
                args.seed + unsigned(args.phantoms) - 1, differing);
    std::printf("| boundary |");
    for (const char* model : kModelNames)
        for (const char* path : pathNames) std::printf(" %s, %s |", model, path);
    std::printf("\n|---|");
    for (int c = 0; c < 2 * Paths; ++c) std::printf("---:|");
    std::printf("\n");
    const auto cell = [](double v) { return std::isnan(v) ? std::string("-") : QString::number(v, 'f', 3).toStdString(); };
    for (int k = 0; k < 14; ++k) {
        std::printf("| %s |", qPrintable(qorvex::boundaryKeys()[k]));
        for (const auto& model : e)
            for (const auto& path : model) std::printf(" %s |", cell(path.meanAbs(k)).c_str());
        std::printf("\n");
    }
    const auto worstAScan = [](const evaluation::TracedErrors& path) {
        double v = 0;
        for (int k = 0; k < 14; ++k) v = std::max(v, path.worstAScan(k));
        return v;
    };
    const std::pair<const char*, std::function<double(const evaluation::TracedErrors&)>> summaries[] = {
        {"mean", &evaluation::TracedErrors::meanOverTraced},
        {"worst", &evaluation::TracedErrors::worstTraced},
        {"worst A-scan", worstAScan}};
    for (const auto& [row, value] : summaries) {
        std::printf("| %s |", row);
        for (const auto& model : e)
            for (const auto& path : model) std::printf(" %s |", cell(path.traced(0) ? value(path) : std::nan("")).c_str());
        std::printf("\n");
    }
    bool pass = true;
    for (const auto& model : e) pass = pass && model[Automatic].meanOverTraced() <= 1.0 && model[Automatic].worstTraced() <= 2.0;
    std::printf("\nSegmentation time per volume (automatic ROI): normal %.2f s, sparse-scan %.2f s\n",
                seconds[0] / args.phantoms, seconds[1] / args.phantoms);
    std::printf("%s (bar on the automatic ROI: mean <= 1.0, worst <= 2.0)\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        const Args args = parse(app.arguments());
        if (args.memory) return memoryReport(args);
        if (args.sample) return sampleReport(args);
        if (!args.real.isEmpty()) return realReport(args);
        return phantomReport(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strataview-evaluate-model: %s\n", e.what());
        return 2;
    }
}
