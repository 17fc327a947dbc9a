#pragma once
// A host window that holds the scan geometry and records what the dialog writes back.

#include "ResolutionHelper/ResolutionHost.h"

#include <stdexcept>
#include <vector>

struct ResolutionUpdate {
    std::array<PyNumber, 3> resolution;
    std::array<PyNumber, 2> scanSize;
};

class FakeResolutionHost : public ResolutionHost {
public:
    // A fresh main window: every number the integer 1.
    PyNumber scanWidth{1}, scanHeight{1};
    PyNumber resWidth{1}, resHeight{1}, resDepth{1};
    qorvex::ArrayPtr volume;
    std::vector<ResolutionUpdate> updates;
    bool failUpdates = false;  // updateResolution throws, as a failing host would

    PyNumber scanWidthMm() const override { return scanWidth; }
    PyNumber scanHeightMm() const override { return scanHeight; }
    PyNumber resolutionWidth() const override { return resWidth; }
    PyNumber resolutionHeight() const override { return resHeight; }
    PyNumber resolutionDepth() const override { return resDepth; }
    qorvex::ArrayPtr octVolume() const override { return volume; }

    void updateResolution(const std::array<PyNumber, 3>& resolution,
                          const std::array<PyNumber, 2>& scan_size) override
    {
        if (failUpdates)
            throw std::runtime_error("host refused the values");
        updates.push_back({resolution, scan_size});
        resWidth = resolution[0];
        resHeight = resolution[1];
        resDepth = resolution[2];
        scanWidth = scan_size[0];
        scanHeight = scan_size[1];
    }
};
