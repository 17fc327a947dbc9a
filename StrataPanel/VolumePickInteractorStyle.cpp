/*
 * Tells a left click from a camera drag by comparing the press and release positions, and reports
 * clicks to the handler. The trackball base class still receives both events.
 */
#include "StrataPanel/VolumePickInteractorStyle.h"

#include "StrataPanel/PickMapping.h"

#include <vtkObjectFactory.h>
#include <vtkRenderWindowInteractor.h>

namespace strata_panel {

vtkStandardNewMacro(VolumePickInteractorStyle);

std::optional<std::pair<int, int>> VolumePickInteractorStyle::eventPosition() {
    vtkRenderWindowInteractor* interactor = GetInteractor();
    if (!interactor) return std::nullopt;
    const int* pos = interactor->GetEventPosition();
    return std::pair{pos[0], pos[1]};
}

void VolumePickInteractorStyle::OnLeftButtonDown() {
    _press_pos = eventPosition();
    vtkInteractorStyleTrackballCamera::OnLeftButtonDown();
}

void VolumePickInteractorStyle::OnLeftButtonUp() {
    const auto pos = eventPosition();
    vtkInteractorStyleTrackballCamera::OnLeftButtonUp();
    // A release without a recorded press is no click. The press is cleared below, so one press
    // gives at most one click.
    if (!_press_pos || !pos) return;
    const int dx = pos->first - _press_pos->first;
    const int dy = pos->second - _press_pos->second;
    _press_pos.reset();
    if (!isClick(dx, dy)) return;
    if (_owner) _owner(pos->first, pos->second);
}

}  // namespace strata_panel
