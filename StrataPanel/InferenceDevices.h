#pragma once
// The inference devices a panel offers in its device box. The host's
// inference-session provider installs the lister; until one is installed the
// list is empty and the box offers "AUTO" alone.

#include <QString>

#include <functional>
#include <vector>

struct InferenceDevice {
    QString name;      // shown in the device box
    QString provider;  // e.g. "CPUExecutionProvider"
    int id = 0;        // index among the provider's devices
};

using DeviceLister = std::function<std::vector<InferenceDevice>()>;

// Process-wide; an empty lister means "no devices".
void setInferenceDeviceLister(DeviceLister lister);
std::vector<InferenceDevice> get_available_devices();
