// Operations of the 3-D surface view: the boundary surfaces of the redraw
// (the en-face boundary alone, coloured by height through the depth colour
// map, or every shown boundary in its own colour), the surface mode toggle,
// camera reset, lighting presets and click picking. Without a 3-D view each
// returns at once.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "qorvex/core/guard.h"
#include "ui_StrataPanelForm.h"

#include "StrataPanel/PickMapping.h"
#include "StrataPanel/StrataPanel_vtk3d.h"

#include "qorvex/plot/colormap.h"
#include "qorvex/plot/color_button.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#ifdef STRATAVIEW_WITH_VTK
#include "StrataPanel/LightingPresets.h"
#include "StrataPanel/SurfaceMesh.h"

#include <vtkCellArray.h>
#include <vtkLookupTable.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#endif

void StrataPanel::onResetCamera() { _apply_default_3d_camera(); }

void StrataPanel::_apply_3d_pick_to_frames(double world_x, double world_y) {
    _sync_enface_pick_scales();
    QSpinBox* spin = parentWindow ? parentWindow->spinBox_frameIdx() : nullptr;
    if (!spin) return;
    strata_panel::PickGeometry geometry;
    geometry.transpose = isTranspose;
    geometry.frameScale = _enface_frame_scale;
    geometry.ascanScale = _enface_ascan_scale;
    geometry.frameMin = spin->minimum();
    geometry.frameMax = spin->maximum();
    geometry.ascanCount = _slow_ascan_count();
    const strata_panel::PickTarget target = strata_panel::mapPickToFrames(world_x, world_y, geometry);

    const bool changed = target.ascan != _bframe_b_slow_idx;
    _bframe_b_slow_idx = target.ascan;
    const int previous = spin->value();
    _setFrameIdxFromIndicator(target.frameNumber);
    // A new frame redraws B-frame B through the frame change; on the same
    // frame only the slow-scan cut moved.
    if (changed && spin->value() == previous)
        _refreshGUI(UpdateUIItems{.bframeB_oct = true, .bframeB_curve = true, .enfaceA_indicators = true});
}

#ifdef STRATAVIEW_WITH_VTK

namespace {

// The height of a boundary surface is measured from the view's frame count
// (volume_size at the first axis of the view), or the curve's own frame count
// for a set without a volume size.
double surfaceReference(const qorvex::CurveSet& set, const qorvex::NdArray& curve) {
    if (!set.volume_size) return static_cast<double>(curve.dim(0));
    const int axis = qorvex::parsePermute(set.permute)[0];
    return static_cast<double>((*set.volume_size)[static_cast<std::size_t>(axis)]);
}

void emptyAndHide(const vtkSmartPointer<vtkActor>& actor, const vtkSmartPointer<vtkPolyDataMapper>& mapper) {
    mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
    actor->VisibilityOff();
}

}  // namespace

vtkCellArray* StrataPanel::Vtk3D::quadsFor(std::int64_t side) {
    if (side != quadSide || !quads) {
        quads = strata_panel::gridQuads(side, side);
        quadSide = side;
    }
    return quads;
}

void StrataPanel::_clear_3d_surfaces() {
    if (!m_vtk) return;
    m_vtk->curve_vtk_mapper->SetInputData(nullptr);
    for (auto& [key, pair] : m_vtk->multi) emptyAndHide(pair.first, pair.second);
    _render_3d_view();
}

void StrataPanel::_show_3d_slab_surface(const qorvex::CurveSet& set) {
    for (auto& [key, pair] : m_vtk->multi) pair.first->VisibilityOff();
    m_vtk->curve_vtk_actor->VisibilityOn();
    vtkPolyDataMapper* mapper = m_vtk->curve_vtk_mapper;

    vtkSmartPointer<vtkLookupTable> table;
    if (_surface_cmap) table = strata_panel::lookupTableFromColors(*_surface_cmap->lookupTable(256));

    const QString key = _get_slab_key();
    const qorvex::ArrayPtr curve = set.curve(key);
    vtkSmartPointer<vtkPolyData> mesh;
    if (!curve) {
        qCDebug(lcStrataPanel, "The curve set has no boundary %s for the 3-D view", qPrintable(key));
    } else {
        qorvex::Guard(lcStrataPanel, "the 3-D surface").warning().run([&] {
            const qorvex::ArrayPtr offset = parentWindow->flattenedView() ? set.flatten_offset : nullptr;
            mesh = strata_panel::boundarySurfaceMesh(
                {curve.get(), offset.get(), surfaceReference(set, *curve), isTranspose},
                m_vtk->quadsFor(strata_panel::surfaceSide(*curve)));
        });
    }
    mapper->SetInputData(mesh ? mesh.Get() : vtkSmartPointer<vtkPolyData>::New().Get());
    // The heights are normalised to 0..1; the en-face level fractions select
    // the span the colour map covers.
    mapper->SetScalarRange(ui->doubleSpinBox_enfaceA_cmbar_low->value(), ui->doubleSpinBox_enfaceA_cmbar_high->value());
    if (table) mapper->SetLookupTable(table);
}

void StrataPanel::_show_3d_boundary_surfaces(const qorvex::CurveSet& set) {
    m_vtk->curve_vtk_actor->VisibilityOff();
    const qorvex::ArrayPtr offset = parentWindow->flattenedView() ? set.flatten_offset : nullptr;
    for (auto& [key, pair] : m_vtk->multi) {
        const auto& [actor, mapper] = pair;
        const qorvex::ArrayPtr curve = set.curve(key);
        const BoundaryUi* controls = boundaryUi(key);
        // Boundaries the set lacks, or hidden ones, show nothing.
        if (!curve || !controls || !controls->visible->isChecked()) {
            emptyAndHide(actor, mapper);
            continue;
        }
        const bool built = qorvex::Guard(lcStrataPanel, "a 3-D boundary surface").warning().run([&] {
            mapper->SetInputData(strata_panel::boundarySurfaceMesh(
                {curve.get(), offset.get(), surfaceReference(set, *curve), isTranspose},
                m_vtk->quadsFor(strata_panel::surfaceSide(*curve))));
            mapper->ScalarVisibilityOff();
            float r = 0, g = 0, b = 0;
            controls->color->color().getRgbF(&r, &g, &b);
            actor->GetProperty()->SetColor(r, g, b);
            actor->VisibilityOn();
        });
        if (!built) emptyAndHide(actor, mapper);
    }
}

void StrataPanel::_on_all_curves_3d_changed(int /*state*/) {
    const bool all = ui->checkBox_all_curves_3d->isChecked();
    if (m_vtk) {
        if (m_vtk->curve_vtk_actor) m_vtk->curve_vtk_actor->SetVisibility(all ? 0 : 1);
        for (auto& [key, pair] : m_vtk->multi) pair.first->VisibilityOff();
    }
    _refreshGUI(UpdateUIItems{.enfaceB_img = true});
}

void StrataPanel::_on_3d_mode_changed(const QString& mode) {
    if (!m_vtk || !m_vtk->vtkRender) return;
    strata_panel::applyLightingPreset(m_vtk->vtkRender, mode);
    m_vtk->vtkRender->Modified();
    _render_3d_view();
}

void StrataPanel::_on_3d_view_clicked(int display_x, int display_y) {
    if (!m_vtk || !m_vtk->vtkRender || !m_vtk->_vtk_cell_picker) return;
    vtkCellPicker* picker = m_vtk->_vtk_cell_picker;
    if (picker->Pick(display_x, display_y, 0.0, m_vtk->vtkRender) == 0) return;
    if (!picker->GetActor()) return;
    double world[3];
    picker->GetPickPosition(world);
    _apply_3d_pick_to_frames(world[0], world[1]);
}

#else

void StrataPanel::_clear_3d_surfaces() {}
void StrataPanel::_show_3d_slab_surface(const qorvex::CurveSet& /*set*/) {}
void StrataPanel::_show_3d_boundary_surfaces(const qorvex::CurveSet& /*set*/) {}
void StrataPanel::_on_all_curves_3d_changed(int /*state*/) { _refreshGUI(UpdateUIItems{.enfaceB_img = true}); }
void StrataPanel::_on_3d_mode_changed(const QString& /*mode*/) {}
void StrataPanel::_on_3d_view_clicked(int /*display_x*/, int /*display_y*/) {}

#endif
