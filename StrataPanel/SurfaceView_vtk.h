#pragma once
// The VTK objects of the 3-D surface view (only in builds with VTK). Private
// to the panel library: VTK headers stay out of the public header.

#include "StrataPanel/SurfaceView.h"

#ifdef STRATAVIEW_WITH_VTK
#include "StrataPanel/VolumePickInteractorStyle.h"
#include "qorvex/vtk/vtk_view.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkCellPicker.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <utility>
#include <vector>

struct SurfaceView::Vtk3D {
    QPointer<qorvex::vtk::VtkView> view;
    vtkSmartPointer<vtkRenderer> vtkRender;
    vtkSmartPointer<vtkActor> curve_vtk_actor;
    vtkSmartPointer<vtkPolyDataMapper> curve_vtk_mapper;
    // Boundary key -> (actor, mapper) of the all-boundaries display, in boundary order.
    std::vector<std::pair<QString, std::pair<vtkSmartPointer<vtkActor>, vtkSmartPointer<vtkPolyDataMapper>>>> multi;
    // A click on the view picks the surface point under the pointer.
    vtkSmartPointer<strata_panel::VolumePickInteractorStyle> _vtk_interactor_style;
    vtkSmartPointer<vtkCellPicker> _vtk_cell_picker;
    // The quads of the last surface grid, shared by every surface of that
    // grid: they depend on its rows and columns alone.
    vtkSmartPointer<vtkCellArray> quads;
    std::pair<std::int64_t, std::int64_t> quadGrid{-1, -1};
    vtkCellArray* quadsFor(std::pair<std::int64_t, std::int64_t> grid);
};
#else
struct SurfaceView::Vtk3D {};
#endif
