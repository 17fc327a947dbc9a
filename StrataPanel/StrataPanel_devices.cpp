// The process-wide lister of inference devices: the host's inference-session
// provider unless another lister was installed.

#include "StrataPanel/InferenceDevices.h"

#include "qorvex/inference/inference.h"

namespace {
DeviceLister& listerSlot() {
    static DeviceLister lister;
    return lister;
}

std::vector<InferenceDevice> providerDevices() {
    std::vector<InferenceDevice> devices;
    for (const auto& d : qorvex::get_available_devices()) devices.push_back({d.name, d.provider, d.device_id});
    return devices;
}
}  // namespace

void setInferenceDeviceLister(DeviceLister lister) { listerSlot() = std::move(lister); }

std::vector<InferenceDevice> get_available_devices() {
    const auto& lister = listerSlot();
    return lister ? lister() : providerDevices();
}
