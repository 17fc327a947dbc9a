// AISegWorker: a run of the shipped sparse-scan model on a small phantom
// through the job runner; success, failure, cancellation and a panel that
// goes away mid-run, with no thread left behind.

#include "phantom.h"
#include "pump_until.h"
#include "segmentation_check.h"

#include "StrataPanel/AISegWorker.h"

#include "qorvex/utils/utilsDataProcessing.h"
#include "qorvex/workers/job_runner.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>

using namespace qorvex;
using namespace strataview;

namespace {

// What the worker's signals reported. Success and failure both set done; curves stay null after a
// failure, and seconds keeps -1 until a success reports its time.
struct Outcome {
    std::vector<int> progress;
    CurveSetPtr curves;
    ArrayPtr labels;
    double seconds = -1;
    QString failure;
    bool done = false;
};

// Prepares a run on a phantom of 2 frames, 640 rows and 48 A-scans. The fixed seed gives each call
// the same volume, so the results of separate runs can be compared.
AISegInputs phantomInputs() {
    phantom::PhantomOptions o;
    o.frames = 2;
    o.rows = 640;
    o.ascans = 48;
    o.seed = 77;
    const auto p = phantom::make_phantom(o);
    // The row pair is where the crop sits in the full depth: the first row is included, the second
    // is not.
    const auto [crop, rows] = DataProcessing::crop_for_segmentation(DataProcessing::mat2gray(p.oct), {});
    AISegInputs in;
    in.ort_session = create_onnx_session(evaluation::shippedModel(QStringLiteral(STRATAVIEW_MODEL_DIR), true), 0, false);
    in.octdata_crop = crop->contiguous();
    in.input_channels = 1;
    in.top = rows.first;
    in.bottom = rows.second;
    in.raw_size = {2, 640, 48};
    in.flatten_baseline = -1;
    return in;
}

// The context object decides how long the connections last and in which thread the lambdas run, so
// out is written on the thread that pumps events. The lambdas hold out by reference, so it must
// stay alive as long as signals can arrive.
void watch(AISegWorker* worker, Outcome& out, QObject* context) {
    QObject::connect(worker, &AISegWorker::progress, context, [&out](int v, const QString&) { out.progress.push_back(v); });
    QObject::connect(worker, &AISegWorker::finished_ok, context, [&out](const CurveSetPtr& c, const ArrayPtr& l, double s) {
        out.curves = c, out.labels = l, out.seconds = s, out.done = true;
    });
    QObject::connect(worker, &AISegWorker::failed, context, [&out](const QString& m) { out.failure = m, out.done = true; });
}

Outcome run(AISegInputs in) {
    QObject panel;
    Outcome out;
    auto* worker = new AISegWorker(std::move(in), &panel);
    watch(worker, out, &panel);
    worker->start();
    EXPECT_TRUE(pumpUntil([&] { return out.done; }));
    // Waiting for the thread count to reach zero, and not just for the result, keeps a finished
    // job from overlapping the next run.
    EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
    return out;
}

}  // namespace

TEST(AISegWorker, ReturnsCurvesAndALabelVolumeOfTheFullDepth) {
    AISegInputs in = phantomInputs();
    const std::int64_t top = in.top, bottom = in.bottom;
    in.parent_flatten_offset = NdArray::full<double>({2, 48}, 0.0);
    const Outcome out = run(in);
    ASSERT_TRUE(out.curves) << out.failure.toStdString();
    EXPECT_EQ(out.progress, (std::vector<int>{40, 90}));
    EXPECT_GE(out.seconds, 0.0);
    EXPECT_EQ(out.curves->curves.size(), 14u);
    EXPECT_EQ(out.curves->curve("ILM")->shape(), (Shape{2, 48}));
    EXPECT_EQ(out.curves->volume_size, (VolumeSize{2, 640, 48}));
    EXPECT_EQ(out.curves->flatten_offset, in.parent_flatten_offset);
    ASSERT_EQ(out.labels->shape(), (Shape{2, 640, 48}));
    // Samples rows at the outer edges of the volume and right beside the crop, where labels must
    // be 0. The condition skips -1, which top - 1 gives when the crop starts at row 0, and rows
    // that lie inside the crop.
    for (std::int64_t r : {std::int64_t{0}, top - 1, bottom, std::int64_t{639}}) {
        if (r >= 0 && (r < top || r >= bottom)) {
            EXPECT_EQ(out.labels->at<std::uint8_t>({1, r, 5}), 0) << r;
        }
    }
    EXPECT_EQ(out.labels->at<std::uint8_t>({1, bottom - 1, 5}), 14);
    // The curves are rows of the whole volume.
    for (double v : out.curves->curve("CHOROID")->toVector<double>()) {
        EXPECT_GE(v, double(top));
        EXPECT_LT(v, double(bottom));
    }
}

TEST(AISegWorker, StampsAGivenVolumeSizeUnflattensAndScalesUpHalvedInput) {
    AISegInputs plain = phantomInputs();
    // Deliberately different from the 2 by 640 by 48 input, to show that a given size is stamped
    // on the result as it stands.
    plain.existing_volume_size = VolumeSize{9, 640, 96};
    const Outcome a = run(plain);
    ASSERT_TRUE(a.curves) << a.failure.toStdString();
    EXPECT_EQ(a.curves->volume_size, (VolumeSize{9, 640, 96}));

    AISegInputs flat = phantomInputs();
    flat.is_flatten = true;
    flat.flatten_offset = NdArray::full<double>({2, 48}, 3.0);
    const Outcome b = run(flat);
    ASSERT_TRUE(b.curves) << b.failure.toStdString();
    const auto ca = a.curves->curve("RPEBM")->toVector<double>(), cb = b.curves->curve("RPEBM")->toVector<double>();
    // Undoing a constant offset of 3 moves each curve up by 3 rows: a position of 300 becomes 297.
    for (std::size_t i = 0; i < ca.size(); ++i) EXPECT_NEAR(cb[i], ca[i] - 3.0, 1e-9);
    // The labels shift by the same 3 rows, so row bottom - 4 here matches row bottom - 1 of the
    // plain run.
    EXPECT_EQ(b.labels->at<std::uint8_t>({0, flat.bottom - 4, 7}), a.labels->at<std::uint8_t>({0, flat.bottom - 1, 7}));

    AISegInputs halved = phantomInputs();
    // Twice the frames and A-scans of the crop, with the same depth. The resized flag has the
    // results scaled back to this size.
    halved.raw_size = {4, 640, 96};
    halved.resized = true;
    const Outcome c = run(halved);
    ASSERT_TRUE(c.curves) << c.failure.toStdString();
    EXPECT_EQ(c.curves->curve("ILM")->shape(), (Shape{4, 96}));
    EXPECT_EQ(c.labels->shape(), (Shape{4, 640, 96}));
}

TEST(AISegWorker, ReportsFailuresAfterTheProgressAlreadyMade) {
    AISegInputs bad = phantomInputs();
    // Axis 1 appears twice, so this is no valid axis order. Both progress values still arrive,
    // which shows that the failure comes late in the run.
    bad.permute = QStringLiteral("0,1,1");
    const Outcome out = run(bad);
    EXPECT_FALSE(out.curves);
    EXPECT_EQ(out.progress, (std::vector<int>{40, 90}));
    EXPECT_FALSE(out.failure.isEmpty());

    AISegInputs rows = phantomInputs();
    rows.bottom += 1;  // the crop rows no longer fit the crop
    const Outcome mismatch = run(rows);
    EXPECT_TRUE(mismatch.failure.contains(QStringLiteral("do not fit"))) << mismatch.failure.toStdString();
}

TEST(AISegWorker, StopsWhenCancelledOrWhenItsPanelGoes) {
    {
        QObject panel;
        Outcome out;
        auto* worker = new AISegWorker(phantomInputs(), &panel);
        watch(worker, out, &panel);
        worker->start();
        // A cancelled run still reports an end, through the failure signal, so whoever waits for
        // the worker is not left hanging.
        worker->cancel();
        ASSERT_TRUE(pumpUntil([&] { return out.done; }));
        EXPECT_EQ(out.failure, QStringLiteral("cancelled"));
        EXPECT_FALSE(out.curves);
    }
    EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));

    Outcome out;
    // Used as the connection context in place of the panel. Connections tied to the panel would
    // vanish with it, and a late signal would go unnoticed.
    QObject receiver;
    {
        auto panel = std::make_unique<QObject>();
        auto* worker = new AISegWorker(phantomInputs(), panel.get());
        watch(worker, out, &receiver);
        worker->start();
    }
    EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
    // Neither success nor failure was delivered once the panel had gone.
    EXPECT_FALSE(out.done);
}
