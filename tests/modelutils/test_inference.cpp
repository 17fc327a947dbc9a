// The OpenCV session provider on the shipped models.

#include "segmentation_check.h"

#include "qorvex/core/errors.h"
#include "qorvex/inference/inference.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qorvex;

namespace {

// Pseudo-random input that is the same on every run for a given seed. The seed wraps modulo 2^32
// on each step; dropping its low 8 bits leaves 24, which a float holds exactly, so values lie in
// [0, 1) and 1.0 is not reached.
ArrayPtr randomInput(std::int64_t n, std::int64_t c, std::int64_t h, std::int64_t w, unsigned seed) {
    ArrayBuilder b(DType::Float32, {n, c, h, w});
    for (std::int64_t i = 0; i < b.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        b.data<float>()[i] = float(seed >> 8) / float(1u << 24);
    }
    return std::move(b).finish();
}

}  // namespace

TEST(InferenceDevices, TheCpuIsAlwaysFirst) {
    const auto devices = get_available_devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].provider, QStringLiteral("CPUExecutionProvider"));
    EXPECT_EQ(devices[0].device_id, 0);
    // With the CPU as the single device the loop body does not run, so the test also passes on a
    // machine without OpenCL.
    for (std::size_t i = 1; i < devices.size(); ++i) EXPECT_EQ(devices[i].provider, QStringLiteral("OpenCLExecutionProvider"));
}

TEST(InferenceSession, ScoresFifteenClassesForAnySizeThroughOneSession) {
    for (const bool sparse : {false, true}) {
        const InferenceModel model = strataview::evaluation::shippedModel(QStringLiteral(STRATAVIEW_MODEL_DIR), sparse);
        const auto session = create_onnx_session(model, 0, false, QStringLiteral("basic"));
        EXPECT_EQ(session->provider(), QStringLiteral("CPUExecutionProvider"));
        const int c = sparse ? 1 : 3;
        EXPECT_EQ(session->inputChannels(), c);
        // Batch size, height and width all change between runs of the same session, so a network
        // that stays fixed to the shape of its first input fails here. The seed h + w gives each
        // shape its own values.
        for (const auto& [n, h, w] : {std::array<std::int64_t, 3>{2, 64, 48}, {1, 128, 96}, {3, 32, 16}}) {
            const ArrayPtr out = session->run(randomInput(n, c, h, w, unsigned(h + w)));
            ASSERT_EQ(out->shape(), (Shape{n, 15, h, w}));
            EXPECT_EQ(out->dtype(), DType::Float32);
            for (float v : out->toVector<float>()) ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// Optimization may change the order of float operations and with it the rounding, hence a
// tolerance of 1e-3 per score instead of equality.
TEST(InferenceSession, GivesTheSameScoresAtEveryOptimizationLevel) {
    const InferenceModel model = strataview::evaluation::shippedModel(QStringLiteral(STRATAVIEW_MODEL_DIR), true);
    const ArrayPtr input = randomInput(1, 1, 64, 32, 9);
    const auto plain = create_onnx_session(model, 0, false, QStringLiteral("disabled"))->run(input)->toVector<float>();
    const auto fused = create_onnx_session(model, 0, false, QStringLiteral("all"))->run(input)->toVector<float>();
    ASSERT_EQ(plain.size(), fused.size());
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_NEAR(plain[i], fused[i], 1e-3f) << i;
}

// The first four calls must fail while the session is created, the last four when a working
// session is run.
TEST(InferenceSession, RefusesUnusableModelsAndInputs) {
    const InferenceModel model = strataview::evaluation::shippedModel(QStringLiteral(STRATAVIEW_MODEL_DIR), false);
    EXPECT_THROW(create_onnx_session(InferenceModel{}, 0, false), HostError);
    EXPECT_THROW(create_onnx_session(InferenceModel{QByteArray("not a network"), 3}, 0, false), HostError);
    EXPECT_THROW(create_onnx_session(model, 0, false, QStringLiteral("fastest")), HostError);
    EXPECT_THROW(create_onnx_session(model, 5, false), HostError);
    const auto session = create_onnx_session(model, 0, false);
    EXPECT_THROW(session->run(randomInput(1, 1, 32, 32, 1)), HostError);  // one channel for a 3-channel model
    // Shape and channel count fit the model here, so the element type alone causes the refusal;
    // the next call has the right type but lacks the batch axis.
    EXPECT_THROW(session->run(NdArray::zeros(DType::Float64, {1, 3, 32, 32})), HostError);
    EXPECT_THROW(session->run(NdArray::zeros(DType::Float32, {3, 32, 32})), HostError);
    EXPECT_THROW(session->run(nullptr), HostError);
}
