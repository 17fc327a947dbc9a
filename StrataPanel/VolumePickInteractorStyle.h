#pragma once
// The 3-D view's interactor style (only in builds with VTK): the trackball
// camera, and a left click (press and release at most 5 pixels apart) handed
// to a click handler with the release position in the interactor's event
// coordinates. Drags only turn the camera.

#include <vtkInteractorStyleTrackballCamera.h>

#include <functional>
#include <optional>
#include <utility>

namespace strata_panel {

class VolumePickInteractorStyle : public vtkInteractorStyleTrackballCamera {
public:
    static VolumePickInteractorStyle* New();
    vtkTypeMacro(VolumePickInteractorStyle, vtkInteractorStyleTrackballCamera);

    using ClickHandler = std::function<void(int x, int y)>;
    // Without a handler clicks are ignored.
    void setClickHandler(ClickHandler handler) { _owner = std::move(handler); }
    const std::optional<std::pair<int, int>>& pressPosition() const { return _press_pos; }

    void OnLeftButtonDown() override;
    void OnLeftButtonUp() override;

protected:
    VolumePickInteractorStyle() = default;
    ~VolumePickInteractorStyle() override = default;

private:
    VolumePickInteractorStyle(const VolumePickInteractorStyle&) = delete;
    void operator=(const VolumePickInteractorStyle&) = delete;

    std::optional<std::pair<int, int>> eventPosition();

    ClickHandler _owner;
    std::optional<std::pair<int, int>> _press_pos;
};

}  // namespace strata_panel
