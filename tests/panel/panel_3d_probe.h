#pragma once
// Reaches the VTK objects of a panel's 3-D view (tests and benchmarks).

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanel_vtk3d.h"

struct Panel3DProbe {
    using Vtk3D = StrataPanel::Vtk3D;
    static Vtk3D& vtk(StrataPanel& panel) { return *panel.m_vtk; }
};
