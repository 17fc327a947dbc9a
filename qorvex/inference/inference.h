#pragma once
// The host's inference-session provider: runs an ONNX model on a device.
//
// A session takes N x C x H x W float32 input and gives the model's single
// output (N x K x H x W for the layer model) as a new float32 array. The
// engine behind it is OpenCV's DNN module on the CPU, or on an OpenCL device
// where the machine has one; nothing of it shows in this header, so another
// engine can replace it behind the same calls.
//
// A session is meant for one thread at a time; calls from several threads are
// serialised.

#include "qorvex/core/ndarray.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace qorvex {

// A model as the session provider takes it: the plain ONNX bytes, in memory
// only, and the input channel count the model expects.
struct InferenceModel {
    QByteArray onnx;
    int inputChannels = 0;
};

struct InferenceDevice {
    int device_id = 0;
    QString provider;  // "CPUExecutionProvider" or "OpenCLExecutionProvider"
    QString name;
};

inline constexpr char CPU_PROVIDER[] = "CPUExecutionProvider";
inline constexpr char OPENCL_PROVIDER[] = "OpenCLExecutionProvider";

// The devices a session can run on: the CPU always (device 0), then an OpenCL
// device when the machine offers one.
std::vector<InferenceDevice> get_available_devices();

class InferenceSession {
public:
    virtual ~InferenceSession() = default;
    // Runs the model on a 4-D float32 array (any strides); throws HostError
    // when the input does not fit the model or the engine fails.
    virtual ArrayPtr run(const ArrayPtr& input) = 0;
    virtual int inputChannels() const = 0;
    // The provider the session runs on ("CPUExecutionProvider", ...).
    virtual QString provider() const = 0;
};
using InferenceSessionPtr = std::shared_ptr<InferenceSession>;

// A session for `model` on device `device_id` of get_available_devices().
// With prefer_gpu an OpenCL device is used when there is one (device_id 0 then
// means the first such device), otherwise the CPU. optimization_level is
// "disabled", "basic", "extended" or "all"; the engine applies its own graph
// fusions at every level but "disabled". Throws HostError when the model
// cannot be read or the arguments are not usable.
InferenceSessionPtr create_onnx_session(const InferenceModel& model, int device_id = 0, bool prefer_gpu = false,
                                        const QString& optimization_level = QStringLiteral("basic"));

}  // namespace qorvex
