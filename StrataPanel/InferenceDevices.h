#pragma once
// The inference devices a panel offers in its device box: those of the host's
// inference-session provider, unless a lister was installed (tests).

#include <QString>

#include <functional>
#include <vector>

struct InferenceDevice {
    QString name;      // shown in the device box
    QString provider;  // e.g. "CPUExecutionProvider"
    int id = 0;        // index among the provider's devices
};

using DeviceLister = std::function<std::vector<InferenceDevice>()>;

// Process-wide; an empty lister restores the provider's list.
void setInferenceDeviceLister(DeviceLister lister);
std::vector<InferenceDevice> get_available_devices();
