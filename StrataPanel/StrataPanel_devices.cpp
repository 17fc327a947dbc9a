// The process-wide lister of inference devices.

#include "StrataPanel/InferenceDevices.h"

namespace {
DeviceLister& listerSlot() {
    static DeviceLister lister;
    return lister;
}
}  // namespace

void setInferenceDeviceLister(DeviceLister lister) { listerSlot() = std::move(lister); }

std::vector<InferenceDevice> get_available_devices() {
    const auto& lister = listerSlot();
    return lister ? lister() : std::vector<InferenceDevice>{};
}
