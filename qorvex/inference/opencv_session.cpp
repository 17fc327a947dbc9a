// OpenCV DNN behind InferenceSession.

#include "inference.h"

#include "qorvex/core/errors.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn.hpp>

#include <QStringList>

#include <cstring>
#include <mutex>

namespace qorvex {

namespace {

// An exception from the OpenCL probe counts as no device, so callers carry on with the CPU.
bool openClAvailable() {
    try {
        return cv::ocl::haveOpenCL();
    } catch (const cv::Exception&) {
        return false;
    }
}

// Owns one loaded network. Setting the input and running forward are two steps on shared network
// state, so run() guards them as a unit with the mutex; the channel count and provider are not
// changed after construction and are read without it.
class OpenCvSession final : public InferenceSession {
public:
    OpenCvSession(cv::dnn::Net net, int channels, QString provider)
        : m_net(std::move(net)), m_channels(channels), m_provider(std::move(provider)) {}

    ArrayPtr run(const ArrayPtr& input) override {
        if (!input || input->ndim() != 4 || input->dtype() != DType::Float32)
            throw HostError(QStringLiteral("inference input must be a 4-D float32 array"));
        if (input->dim(1) != m_channels)
            throw HostError(QStringLiteral("the model takes %1 input channel(s), got %2").arg(m_channels).arg(input->dim(1)));
        if (input->size() == 0) throw HostError(QStringLiteral("inference input is empty"));
        // The cv::Mat below is given no strides and therefore assumes packed values, while the
        // input may be a transposed or flipped view. The Mat does not own its memory, so data has
        // to stay in scope until the network has run.
        const ArrayPtr data = input->contiguous();
        const int sizes[4] = {int(data->dim(0)), int(data->dim(1)), int(data->dim(2)), int(data->dim(3))};
        // The cast is needed because this Mat constructor takes a non-const pointer.
        const cv::Mat blob(4, sizes, CV_32F, const_cast<float*>(data->origin<float>()));
        // Held until the function returns, not just through forward(): the output Mat can share
        // memory with the network, so it must be copied before another thread starts a run.
        std::lock_guard lock(m_mutex);
        cv::Mat out;
        try {
            m_net.setInput(blob);
            out = m_net.forward();
        } catch (const cv::Exception& e) {
            // Engine errors leave as HostError, so callers need not know OpenCV's exception type.
            throw HostError(QStringLiteral("inference failed: %1").arg(QString::fromStdString(e.what()).trimmed()));
        }
        // The memcpy below reads one packed block of floats, so another element type or gaps
        // between rows must be refused first.
        if (out.type() != CV_32F || out.dims < 1 || !out.isContinuous())
            throw HostError(QStringLiteral("inference gave an unexpected output"));
        Shape shape;
        for (int i = 0; i < out.dims; ++i) shape.push_back(out.size[i]);
        ArrayBuilder result(DType::Float32, shape, Buffer::Uninitialized{});
        // Copies by element count times four bytes: a 1 x 4 x 64 x 64 result is 16384 floats, or
        // 65536 bytes.
        std::memcpy(result.raw(), out.ptr<float>(), static_cast<std::size_t>(result.size()) * sizeof(float));
        return std::move(result).finish();
    }

    int inputChannels() const override { return m_channels; }
    QString provider() const override { return m_provider; }

private:
    std::mutex m_mutex;
    cv::dnn::Net m_net;
    int m_channels;
    QString m_provider;
};

}  // namespace

// Both entries carry id 0, so an id alone does not tell the devices apart; the provider does.
std::vector<InferenceDevice> get_available_devices() {
    std::vector<InferenceDevice> devices{{0, QString::fromLatin1(CPU_PROVIDER), QStringLiteral("CPU")}};
    if (openClAvailable()) {
        // This general name stays when the device reports an empty name or the query throws; the
        // device is listed either way.
        QString name = QStringLiteral("OpenCL");
        try {
            const cv::ocl::Device& device = cv::ocl::Device::getDefault();
            if (!device.name().empty()) name = QString::fromStdString(device.name());
        } catch (const cv::Exception&) {
        }
        devices.push_back({0, QString::fromLatin1(OPENCL_PROVIDER), name});
    }
    return devices;
}

InferenceSessionPtr create_onnx_session(const InferenceModel& model, int device_id, bool prefer_gpu,
                                        const QString& optimization_level) {
    static const QStringList levels{QStringLiteral("disabled"), QStringLiteral("basic"), QStringLiteral("extended"),
                                    QStringLiteral("all")};
    if (!levels.contains(optimization_level))
        throw HostError(QStringLiteral("unknown optimization level '%1'").arg(optimization_level));
    if (model.onnx.isEmpty()) throw HostError(QStringLiteral("the model holds no network"));
    if (model.inputChannels < 1) throw HostError(QStringLiteral("the model has no input channel count"));
    if (device_id < 0) throw HostError(QStringLiteral("invalid device id %1").arg(device_id));
    // Settled before the id check so that the error can name the provider. A wish for a GPU
    // without OpenCL falls back to the CPU quietly, and the session's provider() shows which one
    // was taken.
    const bool openCl = prefer_gpu && openClAvailable();
    // Each provider has just device 0, so id 1 is refused with either one.
    if (device_id > 0)
        throw HostError(QStringLiteral("no device %1 for provider %2")
                            .arg(device_id)
                            .arg(QString::fromLatin1(openCl ? OPENCL_PROVIDER : CPU_PROVIDER)));
    cv::dnn::Net net;
    try {
        net = cv::dnn::readNetFromONNX(model.onnx.constData(), static_cast<std::size_t>(model.onnx.size()));
    } catch (const cv::Exception& e) {
        throw HostError(QStringLiteral("cannot read the model: %1").arg(QString::fromStdString(e.what()).trimmed()));
    }
    if (net.empty()) throw HostError(QStringLiteral("cannot read the model"));
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(openCl ? cv::dnn::DNN_TARGET_OPENCL : cv::dnn::DNN_TARGET_CPU);
    // "basic", "extended" and "all" lead to the same setting here; only "disabled" turns fusion
    // off.
    net.enableFusion(optimization_level != QLatin1String("disabled"));
    return std::make_shared<OpenCvSession>(std::move(net), model.inputChannels,
                                           QString::fromLatin1(openCl ? OPENCL_PROVIDER : CPU_PROVIDER));
}

}  // namespace qorvex
