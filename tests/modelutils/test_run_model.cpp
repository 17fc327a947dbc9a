// runModel and validate_oct_volume; the shipped models on a small phantom.

#include "phantom.h"
#include "segmentation_check.h"
#include "traced_scans.h"

#include "utils/modelutils/model_utils.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

using namespace qorvex;
using namespace strataview;

namespace {

InferenceSessionPtr shippedSession(bool sparse) {
    return create_onnx_session(evaluation::shippedModel(QStringLiteral(STRATAVIEW_MODEL_DIR), sparse), 0, false);
}

phantom::Phantom smallPhantom(unsigned seed, std::int64_t frames = 3) {
    phantom::PhantomOptions o;
    o.frames = frames;
    o.rows = 640;
    o.ascans = 96;
    o.seed = seed;
    o.tilt = 0.1;
    return phantom::make_phantom(o);
}

std::string validationError(const ArrayPtr& v, const std::optional<QString>& context = std::nullopt) {
    try {
        validate_oct_volume(v, context);
    } catch (const ValueError& e) {
        return e.what();
    }
    return "";
}

// A session whose scores favour, in every column, the class given by
// `wanted(crop row)` (by 4), with the second best the class above it (by 3).
class ScriptedSession : public InferenceSession {
public:
    explicit ScriptedSession(std::function<int(std::int64_t)> wanted) : m_wanted(std::move(wanted)) {}
    ArrayPtr run(const ArrayPtr& input) override {
        const std::int64_t n = input->dim(0), h = input->dim(2), w = input->dim(3);
        ArrayBuilder out(DType::Float32, {n, 15, h, w});
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t r = 0; r < h; ++r)
                for (std::int64_t a = 0; a < w; ++a) {
                    const int k = m_wanted(std::max<std::int64_t>(0, r - INPUT_MARGIN_ROWS));
                    out.data<float>()[((i * 15 + k) * h + r) * w + a] = 4.f;
                    if (k > 0) out.data<float>()[((i * 15 + k - 1) * h + r) * w + a] = 3.f;
                }
        return std::move(out).finish();
    }
    int inputChannels() const override { return 1; }
    QString provider() const override { return QStringLiteral("scripted"); }

private:
    std::function<int(std::int64_t)> m_wanted;
};

// A session that keeps the inputs it is given and scores every pixel alike.
class RecordingSession : public InferenceSession {
public:
    ArrayPtr run(const ArrayPtr& input) override {
        inputs.push_back(input->copy());
        return NdArray::zeros(DType::Float32, {input->dim(0), 15, input->dim(2), input->dim(3)});
    }
    int inputChannels() const override { return 1; }
    QString provider() const override { return QStringLiteral("recording"); }
    std::vector<ArrayPtr> inputs;
};

}  // namespace

TEST(RunModel, ReadsEveryBScanScaledByItsOwnPercentiles) {
    // Two B-scans of one look, one as a uint8 export, the other as a uint16
    // export ten times darker on a raised floor, with a single saturated
    // pixel; and a third B-scan that is one grey level throughout.
    const std::int64_t H = 40, W = 50;
    std::vector<std::uint16_t> v(static_cast<std::size_t>(3 * H * W));
    for (std::int64_t i = 0; i < H * W; ++i) {
        const auto grey = static_cast<std::uint16_t>((i * 37) % 200 + (i / W > 20 ? 50 : 0));
        v[static_cast<std::size_t>(i)] = grey;
        v[static_cast<std::size_t>(H * W + i)] = static_cast<std::uint16_t>(1000 + 10 * grey);
        v[static_cast<std::size_t>(2 * H * W + i)] = 700;
    }
    v[static_cast<std::size_t>(H * W + 5 * W + 7)] = 65535;
    const auto session = std::make_shared<RecordingSession>();
    RunModelOptions o;
    o.channels = 1;
    runModel(session, NdArray::fromVector<std::uint16_t>({3, H, W}, v), o);
    ASSERT_EQ(session->inputs.size(), 1u);
    // (3, 1, 80, 64): the rows between black margins, padded to multiples of 16.
    const ArrayPtr in = session->inputs[0];
    ASSERT_EQ(in->shape(), (Shape{3, 1, 80, 64}));
    const std::int64_t m = INPUT_MARGIN_ROWS;
    int darkest = 0, brightest = 0;
    for (std::int64_t r = 0; r < H; ++r)
        for (std::int64_t a = 0; a < W; ++a) {
            const float first = in->at<float>({0, 0, m + r, a}), second = in->at<float>({1, 0, m + r, a});
            ASSERT_GE(first, 0.f);
            ASSERT_LE(first, 1.f);
            darkest += first == 0.f;
            brightest += first == 1.f;
            if (r != 5 || a != 7) {
                EXPECT_NEAR(second, first, 1e-3) << r << " " << a;
            }
            EXPECT_EQ(in->at<float>({2, 0, m + r, a}), 0.f);
        }
    // Only the tails beyond the percentiles are clipped.
    EXPECT_GE(darkest, 1);
    EXPECT_LE(darkest, H * W / 50);
    EXPECT_GE(brightest, 1);
    EXPECT_LE(brightest, H * W / 100);
    EXPECT_EQ(in->at<float>({1, 0, m + 5, 7}), 1.f);
    // Black above and below the rows; each row padded by its last A-scan.
    for (const std::int64_t r : {std::int64_t{0}, m - 1, m + H, std::int64_t{79}})
        for (const std::int64_t a : {std::int64_t{0}, W - 1, std::int64_t{63}}) EXPECT_EQ(in->at<float>({0, 0, r, a}), 0.f) << r;
    EXPECT_EQ(in->at<float>({0, 0, m + H - 1, 60}), in->at<float>({0, 0, m + H - 1, W - 1}));
}

TEST(RunModel, LabelsEveryAScanInLayerOrderAndGivesTheExpectedClass) {
    // Rows 0-9 class 0, 10-19 class 5, a two-row speck of class 14 at 20-21,
    // rows 22-29 class 6, then class 3 (against the order) to the end.
    const auto wanted = [](std::int64_t r) { return r < 10 ? 0 : r < 20 ? 5 : r < 22 ? 14 : r < 30 ? 6 : 3; };
    RunModelOptions o;
    o.channels = 1;
    const LayerPrediction p = runModel(std::make_shared<ScriptedSession>(wanted), NdArray::full<float>({2, 36, 5}, 0.5f), o);
    ASSERT_EQ(p.classes->shape(), (Shape{2, 36, 5}));
    for (std::int64_t r = 0; r < 36; ++r) {
        // The speck is outweighed by the rows below it, and the closing rows
        // cannot go back up to class 3.
        const int got = p.classes->at<std::uint8_t>({1, r, 3});
        if (r > 0) {
            EXPECT_GE(got, p.classes->at<std::uint8_t>({1, r - 1, 3})) << r;
        }
        if (r < 10) {
            EXPECT_EQ(got, 0) << r;
        }
        if (r >= 10 && r < 20) {
            EXPECT_EQ(got, 5) << r;
        }
        if (r >= 20 && r < 22) {
            EXPECT_TRUE(got == 5 || got == 6) << r << " " << got;
        }
        if (r >= 22 && r < 30) {
            EXPECT_EQ(got, 6) << r;
        }
        if (r >= 30) {
            EXPECT_GE(got, 6) << r;
        }
    }
    // Expected class of a row scoring 5 at 4, 4 at 3 and the thirteen others
    // (whose classes add up to 96) at 0.
    const double e4 = std::exp(3.0), e5 = std::exp(4.0);
    const double expected = (4 * e4 + 5 * e5 + 96) / (e4 + e5 + 13);
    EXPECT_NEAR(p.level->at<std::uint16_t>({0, 12, 0}) / LEVEL_SCALE, expected, 1e-3);
}

TEST(ValidateOctVolume, SaysWhatIsWrong) {
    struct Case {
        const char* name;
        ArrayPtr volume;
        const char* message;
    };
    const ArrayPtr good = DataProcessing::mat2gray(smallPhantom(1, 1).oct);
    const std::vector<Case> cases{
        {"none", nullptr, "no volume"},
        {"2-D", NdArray::zeros(DType::Float32, {20, 20}), "3-D"},
        {"no frames", NdArray::zeros(DType::Float32, {0, 20, 20}), "empty"},
        {"shallow", NdArray::fromVector<float>({1, 8, 2}, std::vector<float>(16, 0.5f)), "fewer than 16"},
        {"constant", NdArray::full<float>({2, 32, 4}, 0.25f), "no signal"},
        {"nan", DataProcessing::mat2gray(NdArray::fromVector<float>({1, 16, 1}, {std::nanf(""), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})), "NaN"},
        {"usable", good, ""},
    };
    for (const Case& c : cases) {
        const std::string got = validationError(c.volume);
        if (*c.message == 0) {
            EXPECT_EQ(got, "") << c.name;
        } else {
            EXPECT_NE(got.find(c.message), std::string::npos) << c.name << ": " << got;
        }
    }
    EXPECT_EQ(validationError(NdArray::full<float>({2, 32, 4}, 0.25f), QStringLiteral("OCT ROI crop")).rfind("OCT ROI crop: ", 0), 0u);
}

TEST(ValidateOctVolume, AConstantVolumeScalesToZerosAndHasNoSignal) {
    const ArrayPtr grey = DataProcessing::mat2gray(NdArray::full<std::uint16_t>({2, 40, 8}, 700));
    for (float v : grey->toVector<float>()) ASSERT_EQ(v, 0.0f);
    EXPECT_NE(validationError(grey).find("no signal"), std::string::npos);
}

TEST(RunModel, GivesClassesAndLevelsOfTheCropShapeForTwoSizesThroughOneSession) {
    const auto session = shippedSession(false);
    for (const auto& shape : {Shape{2, 40, 24}, Shape{3, 70, 33}}) {
        const ArrayPtr grey = DataProcessing::mat2gray(smallPhantom(2).oct);
        const ArrayPtr crop = grey->slice(0, 0, shape[0])->slice(1, 100, 100 + shape[1])->slice(2, 5, 5 + shape[2]);
        RunModelOptions o;
        o.channels = 3;
        const LayerPrediction p = runModel(session, crop, o);
        EXPECT_EQ(p.classes->shape(), shape);
        EXPECT_EQ(p.level->shape(), shape);
        for (auto c : p.classes->toVector<int>()) ASSERT_LT(c, 15);
        for (auto l : p.level->toVector<int>()) ASSERT_LE(l, 14 * 4096);
    }
}

TEST(RunModel, RefusesInputsThatDoNotFitTheSession) {
    const auto session = shippedSession(true);
    RunModelOptions three;
    three.channels = 3;
    RunModelOptions one;
    one.channels = 1;
    const ArrayPtr crop = NdArray::full<float>({1, 32, 16}, 0.5f);
    EXPECT_THROW(runModel(session, crop, three), HostError);
    EXPECT_THROW(runModel(nullptr, crop, one), HostError);
    EXPECT_THROW(runModel(session, NdArray::zeros(DType::Float32, {0, 32, 16}), one), HostError);
    EXPECT_THROW(runModel(session, NdArray::zeros(DType::Float32, {32, 16}), one), HostError);
    RunModelOptions two;
    two.channels = 2;
    EXPECT_THROW(runModel(session, crop, two), HostError);
}

TEST(RunModel, RunsInBatchesAndStopsBetweenThemWhenCancelled) {
    const auto session = shippedSession(true);
    // 208 x 512 B-scans: two to a batch, so six frames take three batches.
    const ArrayPtr crop = NdArray::full<float>({6, 208, 512}, 0.3f);
    std::vector<std::int64_t> done;
    std::atomic_bool cancel{false};
    RunModelOptions o;
    o.channels = 1;
    o.cancelled = [&] { return cancel.load(); };
    o.progress = [&](std::int64_t n, std::int64_t total) {
        EXPECT_EQ(total, 6);
        done.push_back(n);
        cancel = true;
    };
    try {
        runModel(session, crop, o);
        FAIL() << "not cancelled";
    } catch (const HostError& e) {
        EXPECT_STREQ(e.what(), "cancelled");
    }
    EXPECT_EQ(done, std::vector<std::int64_t>{2});

    done.clear();
    cancel = false;
    o.progress = [&](std::int64_t n, std::int64_t) { done.push_back(n); };
    const LayerPrediction p = runModel(session, crop, o);
    EXPECT_EQ(done, (std::vector<std::int64_t>{2, 4, 6}));
    // Equal frames give equal answers, whichever batch they were in.
    const auto c = p.classes->toVector<int>();
    const std::size_t plane = 208 * 512;
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + plane, c.begin() + 5 * plane));
}

// The shipped models through the window's path: on a few frames of a volume
// of the evaluation's geometry (1024 rows, 512 A-scans) the boundaries stay
// under the accuracy bar of strataview-evaluate-model (mean over the 14
// boundaries at most a row, the worst at most two); on a small volume (640
// rows, 96 A-scans, a scale the training barely reaches) within twice that.
TEST(ShippedModels, FindTheLayersOfPhantomsWithinTheBar) {
    struct Case {
        const char* name;
        bool sparse;
        std::int64_t rows, ascans;
        double mean, worst;
    };
    for (const Case& c : {Case{"normal, 1024 x 512", false, 1024, 512, 1.0, 2.0},
                          Case{"sparse, 1024 x 512", true, 1024, 512, 1.0, 2.0},
                          Case{"normal, 640 x 96", false, 640, 96, 2.0, 4.0},
                          Case{"sparse, 640 x 96", true, 640, 96, 2.0, 4.0}}) {
        phantom::PhantomOptions o;
        o.frames = 4;
        o.rows = c.rows;
        o.ascans = c.ascans;
        o.seed = 4242;
        o.tilt = 0.1;
        const phantom::Phantom p = phantom::make_phantom(o);
        const auto s = evaluation::segment(shippedSession(c.sparse), p.oct);
        EXPECT_EQ(s.labels->shape(), (Shape{4, c.rows, c.ascans})) << c.name;
        evaluation::TracedErrors errors;
        errors.add(*s.curves, evaluation::fullyTraced(QString::fromLatin1(c.name), p.oct, *p.curves));
        EXPECT_LE(errors.meanOverTraced(), c.mean) << c.name;
        EXPECT_LE(errors.worstTraced(), c.worst) << c.name;
    }
}
