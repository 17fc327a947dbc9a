#pragma once
// Reaches the VTK objects of a panel's 3-D view (tests and benchmarks).

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/SurfaceView_vtk.h"

struct Panel3DProbe {
    using Vtk3D = SurfaceView::Vtk3D;
    static Vtk3D& vtk(StrataPanel& panel) { return *panel.surfaces().m_vtk; }
};
