#pragma once
// What the resolution dialog reads from, and writes back to, the window that
// opens it. The main window implements it; the dialog never sees the window's
// own class.

#include "ResolutionHelper/PyNumber.h"
#include "qorvex/core/ndarray.h"

#include <array>

class ResolutionHost {
public:
    virtual ~ResolutionHost() = default;

    // Scan size in millimetres.
    virtual PyNumber scanWidthMm() const = 0;
    virtual PyNumber scanHeightMm() const = 0;
    // Millimetres per pixel: along the A-scans of a frame, across the frames, in depth.
    virtual PyNumber resolutionWidth() const = 0;
    virtual PyNumber resolutionHeight() const = 0;
    virtual PyNumber resolutionDepth() const = 0;
    // The OCT volume of the current view, (frames, depth rows, A-scans); null while none is loaded.
    virtual qorvex::ArrayPtr octVolume() const = 0;

    // Stores resolution [width, height, depth] and scan_size [width, height] as given:
    // no conversion, no range test, no redraw.
    virtual void updateResolution(const std::array<PyNumber, 3>& resolution,
                                  const std::array<PyNumber, 2>& scan_size) = 0;

protected:
    ResolutionHost() = default;
    ResolutionHost(const ResolutionHost&) = default;
    ResolutionHost& operator=(const ResolutionHost&) = default;
};
