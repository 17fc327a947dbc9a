// The 3-D surface view: its VTK objects, the default camera, the boundary
// surfaces of a redraw, the surface mode toggle, lighting presets and click
// picking, and what showing, resetting and closing the panel do to it. Built
// without VTK, there is no view and each of these returns at once.

#include "StrataPanel/SurfaceView.h"
#include "StrataPanel/BoundaryControls.h"
#include "StrataPanel/StrataPanelModule.h"
#include "StrataPanel/SurfaceView_vtk.h"
#include "StrataPanel/StrataPanel.h"

#include "qorvex/core/guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#ifdef STRATAVIEW_WITH_VTK
#include "StrataPanel/LightingPresets.h"
#include "StrataPanel/PickMapping.h"
#include "StrataPanel/SurfaceMesh.h"

#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkLookupTable.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>

#include <QRectF>

#include <algorithm>
#endif

// Vtk3D is created in either case, but its view, renderer and actors are filled in only when
// vtkAvailable() holds; otherwise they stay unset and the methods below return early. The boundary
// actors are made once, here, so `boundaries` must already have its rows. The controls are wired
// up with or without a view.
SurfaceView::SurfaceView(SurfaceControls controls, const BoundaryControls& boundaries, QWidget* viewParent)
    : m_controls(controls), m_boundaries(boundaries), m_vtk(std::make_unique<Vtk3D>()) {
#ifdef STRATAVIEW_WITH_VTK
    if (strata_panel::vtkAvailable()) {
        auto* view = new qorvex::vtk::VtkView(viewParent);
        view->setObjectName(QStringLiteral("glView3D"));
        m_vtk->view = view;
        m_vtk->curve_vtk_actor = vtkSmartPointer<vtkActor>::New();
        m_vtk->curve_vtk_mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
        m_vtk->curve_vtk_actor->SetMapper(m_vtk->curve_vtk_mapper);
        m_vtk->vtkRender = view->renderer();
        view->setBackground(QColor::fromRgbF(0.17f, 0.17f, 0.17f));
        m_vtk->vtkRender->AddActor(m_vtk->curve_vtk_actor);
        // The trackball camera, and a click (not a drag) picks the surface
        // point under the pointer.
        m_vtk->_vtk_interactor_style = vtkSmartPointer<strata_panel::VolumePickInteractorStyle>::New();
        // The handler keeps a plain `this`, and the interactor holds on to the style, so this
        // object has to live as long as the view takes clicks.
        m_vtk->_vtk_interactor_style->setClickHandler([this](int x, int y) {
            qorvex::Guard(lcStrataPanel, "_on_3d_view_clicked").run([&] { _on_3d_view_clicked(x, y); });
        });
        m_vtk->_vtk_cell_picker = vtkSmartPointer<vtkCellPicker>::New();
        // The tolerance is a fraction of the render window's diagonal: in an 800 x 600 window the
        // diagonal is 1000 pixels, so a click within about 5 pixels still counts as a hit.
        m_vtk->_vtk_cell_picker->SetTolerance(0.005);
        view->interactor()->SetInteractorStyle(m_vtk->_vtk_interactor_style);
        // A default renderer keeps the style working on the surfaces wherever in the window the
        // pointer is.
        m_vtk->_vtk_interactor_style->SetDefaultRenderer(m_vtk->vtkRender);
        _apply_default_3d_camera();
        view->initialize();
        setupBoundaryActors();
    }
#endif
    if (const auto icon = StrataPanel::getIcon(QStringLiteral("reset"))) controls.resetCamera->setIcon(*icon);
    connect(controls.resetCamera, &QPushButton::clicked, this,
            qorvex::Guard(lcStrataPanel, "onResetCamera").slot([this] { onResetCamera(); }));
    connect(controls.allBoundaries, &QCheckBox::stateChanged, this,
            qorvex::Guard(lcStrataPanel, "_on_all_curves_3d_changed").slot([this](int state) { _on_all_curves_3d_changed(state); }));
    // Filled before the signal is connected: the first item added to an empty combo box becomes
    // current and would otherwise set off _on_3d_mode_changed for "Headlight".
    controls.lighting->addItems({QStringLiteral("Headlight"), QStringLiteral("Three Lights"), QStringLiteral("Ambient"),
                                 QStringLiteral("Studio")});
    connect(controls.lighting, &QComboBox::currentTextChanged, this,
            qorvex::Guard(lcStrataPanel, "_on_3d_mode_changed").slot([this](const QString& mode) { _on_3d_mode_changed(mode); }));
    // Differs from the current first item, so this fires currentTextChanged and applies the preset
    // through _on_3d_mode_changed. It has to follow the connection and the creation of the
    // renderer.
    controls.lighting->setCurrentText(QStringLiteral("Studio"));
}

// Defaulted here rather than in the header because a unique_ptr can delete a Vtk3D only where that
// type is complete.
SurfaceView::~SurfaceView() = default;

void SurfaceView::onResetCamera() { _apply_default_3d_camera(); }

// Shows either the slab's surface or one surface per boundary, then frames the result. With a set,
// each refresh returns the camera to its default, so a rotation made by hand does not survive it.
void SurfaceView::_refresh3DSurfaces(const qorvex::CurveSetPtr& set, const SurfaceLook& look) {
    if (!has3DView()) return;
    if (!set) {
        _clear_3d_surfaces();  // empties and hides every surface and renders; the camera stays
        return;
    }
    if (m_controls.allBoundaries->isChecked()) _show_3d_boundary_surfaces(*set, look);
    else _show_3d_slab_surface(*set, look);
    // Comes after the surfaces are in place, because the camera is fitted to the bounds of
    // whatever is visible at this moment.
    _apply_default_3d_camera();
    _render_3d_view();
}

#ifdef STRATAVIEW_WITH_VTK

namespace {

// The box of `bounds` on screen, in view coordinates (-1 to 1, y up).
QRectF viewBox(vtkRenderer* renderer, const double bounds[6]) {
    // Starts inside out, so the first corner that lies in view sets both ends of each range.
    double lo[2] = {1.0, 1.0}, hi[2] = {-1.0, -1.0};
    for (int k = 0; k < 8; ++k) {
        // The three bits of k choose the low or high bound on x, y and z. For k = 5 (binary 101)
        // the corner is bounds[1], bounds[2], bounds[5].
        renderer->SetWorldPoint(bounds[k & 1], bounds[2 + ((k >> 1) & 1)], bounds[4 + ((k >> 2) & 1)], 1.0);
        renderer->WorldToView();
        double v[3];
        renderer->GetViewPoint(v);
        for (int axis = 0; axis < 2; ++axis) {
            lo[axis] = std::min(lo[axis], v[axis]);
            hi[axis] = std::max(hi[axis], v[axis]);
        }
    }
    // With y pointing up, top() of this rectangle is its lower edge on screen and bottom() its
    // upper one. The corner rectangle and placementBeside follow the same convention.
    return QRectF(QPointF(lo[0], lo[1]), QPointF(hi[0], hi[1]));
}

// Where a box of the given size goes to keep clear of `corner` (view
// coordinates): the larger of the bands beside it (full height) and below
// or above it (full width), with the zoom (at most 1) that fits the box in.
struct Placement {
    double zoom = 0.0;
    QPointF centre;
};

// Example: the corner covers -1 to -0.5 on both axes. A 2 x 2 box gets 1.5 / 2 = 0.75 in the band
// to the right, centred at (0.25, 0); the band above gives 0.75 too, and a tie keeps the earlier
// one. A box 2 wide and 1 high fits above at zoom 1, centred at (0, 0.25).
Placement placementBeside(const QSizeF& box, const QRectF& corner) {
    Placement best;
    const auto consider = [&](double bandLo, double bandHi, bool across) {
        // A corner touching the edge of the view leaves no band on that side. If no side has one,
        // the zoom stays 0 and the caller leaves the camera alone.
        if (bandHi <= bandLo) return;
        const double along = across ? box.width() : box.height();
        const double other = across ? box.height() : box.width();
        // The band limits one dimension of the box and the full view, 2 units across, limits the
        // other. The cap at 1 means the box is never enlarged.
        const double zoom = std::min({1.0, (bandHi - bandLo) / along, 2.0 / other});
        if (zoom <= best.zoom) return;
        const double mid = (bandLo + bandHi) / 2.0;
        best = {zoom, across ? QPointF(mid, 0.0) : QPointF(0.0, mid)};
    };
    consider(-1.0, corner.left(), true);
    consider(corner.right(), 1.0, true);
    consider(-1.0, corner.top(), false);
    consider(corner.bottom(), 1.0, false);
    return best;
}

}  // namespace

namespace {

// The height of a boundary surface is measured from the view's frame count
// (volume_size at the first axis of the view), or the curve's own frame count
// for a set without a volume size.
double surfaceReference(const qorvex::CurveSet& set, const qorvex::NdArray& curve) {
    if (!set.volume_size) return static_cast<double>(curve.dim(0));
    const int axis = qorvex::parsePermute(set.permute)[0];
    return static_cast<double>((*set.volume_size)[static_cast<std::size_t>(axis)]);
}

// Hiding takes the actor out of the visible bounds that the camera is fitted to; the empty mesh
// makes the mapper let go of the old one.
void emptyAndHide(const vtkSmartPointer<vtkActor>& actor, const vtkSmartPointer<vtkPolyDataMapper>& mapper) {
    mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
    actor->VisibilityOff();
}

}  // namespace

// Adds one hidden, empty actor per boundary row, stored under the row's key. Later refreshes only
// swap meshes and visibility, so a boundary without a row here is not drawn in the all-boundaries
// mode.
void SurfaceView::setupBoundaryActors() {
    for (const auto& b : m_boundaries.rows()) {
        auto actor = vtkSmartPointer<vtkActor>::New();
        auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
        mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
        actor->SetMapper(mapper);
        actor->VisibilityOff();
        m_vtk->vtkRender->AddActor(actor);
        m_vtk->multi.emplace_back(b.key, std::make_pair(actor, mapper));
    }
}

QWidget* SurfaceView::view() const { return m_vtk->view; }

bool SurfaceView::has3DView() const { return m_vtk->view; }

int SurfaceView::multiCurveActorCount() const { return m_vtk ? static_cast<int>(m_vtk->multi.size()) : 0; }

QColor SurfaceView::background3D() const { return has3DView() ? m_vtk->view->background() : QColor(); }

// Also renders, so callers such as onResetCamera need nothing more.
void SurfaceView::_apply_default_3d_camera() {
    if (!m_vtk || !m_vtk->vtkRender) return;
    qorvex::Guard(lcStrataPanel, "_apply_default_3d_camera")
        .warning()
        .message(QStringLiteral("Error applying default 3D camera: %1"))
        .run([this] {
            vtkRenderer* renderer = m_vtk->vtkRender;
            double bounds[6];
            renderer->ComputeVisiblePropBounds(bounds);
            // Bounds with a minimum above their maximum mean that nothing visible has any extent.
            // There is then no centre to aim at, and nothing to move away from the orientation
            // widget.
            const bool empty = bounds[0] > bounds[1] || bounds[2] > bounds[3] || bounds[4] > bounds[5];
            if (empty) {
                renderer->ResetCameraScreenSpace();
                _render_3d_view();
                return;
            }
            // Straight down onto the en-face plane: rows of the surface
            // images down the screen, columns across, the surfaces fitted in.
            vtkCamera* camera = renderer->GetActiveCamera();
            const double cx = (bounds[0] + bounds[1]) * 0.5;
            const double cy = (bounds[2] + bounds[3]) * 0.5;
            const double cz = (bounds[4] + bounds[5]) * 0.5;
            camera->SetRoll(0.0);
            // Clears the shift left by an earlier _keep_surfaces_off_orientation_widget, which
            // measures the box on screen and sets the window centre outright, and so counts on
            // starting from zero.
            camera->SetWindowCenter(0.0, 0.0);
            camera->SetFocalPoint(cx, cy, cz);
            // The distance of 1 only fixes the direction of view; ResetCameraScreenSpace below
            // moves the camera to where the surfaces fit.
            camera->SetPosition(cx, cy, cz + 1.0);
            // Rows grow along +x, so making -x the up direction puts row 0 at the top, and +y, the
            // columns, then runs to the right.
            camera->SetViewUp(-1.0, 0.0, 0.0);
            renderer->ResetCameraScreenSpace();
            _keep_surfaces_off_orientation_widget(bounds);
            renderer->Modified();
            _render_3d_view();
        });
}

// Expects a camera already fitted to `bounds`. It shrinks and shifts the picture only when the
// surfaces' box overlaps the widget, so otherwise they keep their full size.
void SurfaceView::_keep_surfaces_off_orientation_widget(const double bounds[6]) {
    qorvex::vtk::VtkView* view = m_vtk->view;
    const QRect area = view ? view->orientationWidgetArea() : QRect();
    if (area.isEmpty() || view->width() < 2 || view->height() < 2) return;
    // The widget's corner in view coordinates (y up).
    const double w = view->width(), h = view->height();
    // QRect's right() and bottom() name the last pixel inside, hence the + 1. In a 400 x 400 view,
    // a 100 x 100 area at the lower left (top 300, bottom 399) becomes -1 to -0.5 on both axes.
    const QRectF corner(QPointF(2.0 * area.left() / w - 1.0, 1.0 - 2.0 * (area.bottom() + 1) / h),
                        QPointF(2.0 * (area.right() + 1) / w - 1.0, 1.0 - 2.0 * area.top() / h));
    vtkRenderer* renderer = m_vtk->vtkRender;
    const QRectF fitted = viewBox(renderer, bounds);
    if (!fitted.intersects(corner)) return;
    const Placement place = placementBeside(fitted.size(), corner);
    if (place.zoom <= 0.0) return;
    // Leaves a narrow gap around the box: a zoom of 0.75 becomes 0.72.
    constexpr double kMargin = 0.96;
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->Zoom(place.zoom * kMargin);
    // The window centre moves the whole picture by minus itself.
    const QPointF shift = place.centre - viewBox(renderer, bounds).center();
    camera->SetWindowCenter(-shift.x(), -shift.y());
}

void SurfaceView::_render_3d_view() {
    if (m_vtk && m_vtk->view) m_vtk->view->render();
}

// The pending flag is cleared only once there is a view to show the widget in.
void SurfaceView::showOrientationWidget() {
    if (!m_vtk || !m_vtk->view) return;
    m_vtk->view->render();
    m_vtk->view->setOrientationWidgetEnabled(true);
    m_orientationPending = false;
}

// Unlike _clear_3d_surfaces, this also resets the camera, which finds no visible surface and takes
// its empty branch.
void SurfaceView::reset3DView() {
    if (!m_vtk || !m_vtk->vtkRender) return;
    if (m_vtk->curve_vtk_mapper) m_vtk->curve_vtk_mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
    for (auto& [key, pair] : m_vtk->multi) {
        pair.second->SetInputData(vtkSmartPointer<vtkPolyData>::New());
        pair.first->VisibilityOff();
    }
    _apply_default_3d_camera();
    _render_3d_view();
}

void SurfaceView::finalize3DView() {
    if (!m_vtk || !m_vtk->view) return;
    qorvex::Guard(lcStrataPanel, "finalize3DView")
        .warning()
        .message(QStringLiteral("VTK finalization error in StrataPanel: %1"))
        .run([this] { m_vtk->view->finalize(); });
}

// Keeps the quads of the last grid, so boundaries of equal size share one cell array. The rows and
// columns are compared, not the cell count: 3 x 5 and 5 x 3 points both make 8 quads but join
// different points, and buildMesh checks only the count. Meshes hold their own reference, so
// replacing the cached array leaves earlier ones intact.
vtkCellArray* SurfaceView::Vtk3D::quadsFor(std::pair<std::int64_t, std::int64_t> grid) {
    if (grid != quadGrid || !quads) {
        quads = strata_panel::gridQuads(grid.first, grid.second);
        quadGrid = grid;
    }
    return quads;
}

// Renders by itself because _refresh3DSurfaces returns straight after calling it.
void SurfaceView::_clear_3d_surfaces() {
    if (!m_vtk) return;
    m_vtk->curve_vtk_mapper->SetInputData(nullptr);
    for (auto& [key, pair] : m_vtk->multi) emptyAndHide(pair.first, pair.second);
    _render_3d_view();
}

void SurfaceView::_show_3d_slab_surface(const qorvex::CurveSet& set, const SurfaceLook& look) {
    // The boundary actors are only hidden and keep their meshes; hidden, they do not count towards
    // the camera's bounds.
    for (auto& [key, pair] : m_vtk->multi) pair.first->VisibilityOff();
    m_vtk->curve_vtk_actor->VisibilityOn();
    vtkPolyDataMapper* mapper = m_vtk->curve_vtk_mapper;

    vtkSmartPointer<vtkLookupTable> table;
    if (look.depthColors) table = strata_panel::lookupTableFromColors(*look.depthColors->lookupTable(256));

    const QString& key = look.slabKey;
    const qorvex::ArrayPtr curve = set.curve(key);
    vtkSmartPointer<vtkPolyData> mesh;
    if (!curve) {
        qCDebug(lcStrataPanel, "The curve set has no boundary %s for the 3-D view", qPrintable(key));
    } else {
        qorvex::Guard(lcStrataPanel, "the 3-D surface").warning().run([&] {
            // A null offset means the heights come from the boundary rows alone. The local
            // pointers keep both arrays alive while the mesh is built from their raw addresses.
            const qorvex::ArrayPtr offset = look.flattened ? set.flatten_offset : nullptr;
            mesh = strata_panel::boundarySurfaceMesh(
                {curve.get(), offset.get(), surfaceReference(set, *curve), look.transposed},
                m_vtk->quadsFor(strata_panel::surfaceGrid(*curve, look.transposed)));
        });
    }
    // A missing boundary or a failed build leaves `mesh` null, and the empty mesh then replaces
    // the previous surface instead of letting it linger. The temporary lives until the end of the
    // statement, by which time the mapper holds its own reference.
    mapper->SetInputData(mesh ? mesh.Get() : vtkSmartPointer<vtkPolyData>::New().Get());
    // The heights are normalised to 0..1; the en-face level fractions select
    // the span the colour map covers.
    mapper->SetScalarRange(look.low, look.high);
    // Without depth colours the mapper keeps the table it had. The range set above is spread over
    // the table: with low 0.2 and high 0.7, an intensity of 0.45 takes the middle colour, and
    // values outside the range take the end colours.
    if (table) mapper->SetLookupTable(table);
}

// Each boundary is drawn in the plain colour of its row in the controls. Each is built under its
// own Guard, so one that fails does not keep the others from showing.
void SurfaceView::_show_3d_boundary_surfaces(const qorvex::CurveSet& set, const SurfaceLook& look) {
    m_vtk->curve_vtk_actor->VisibilityOff();
    const qorvex::ArrayPtr offset = look.flattened ? set.flatten_offset : nullptr;
    for (auto& [key, pair] : m_vtk->multi) {
        const auto& [actor, mapper] = pair;
        const qorvex::ArrayPtr curve = set.curve(key);
        const std::optional<BoundaryStyle> style = m_boundaries.style(key);
        // Boundaries the set lacks, or hidden ones, show nothing.
        if (!curve || !style || !style->visible) {
            emptyAndHide(actor, mapper);
            continue;
        }
        const bool built = qorvex::Guard(lcStrataPanel, "a 3-D boundary surface").warning().run([&] {
            mapper->SetInputData(strata_panel::boundarySurfaceMesh(
                {curve.get(), offset.get(), surfaceReference(set, *curve), look.transposed},
                m_vtk->quadsFor(strata_panel::surfaceGrid(*curve, look.transposed))));
            // The mesh carries "Intensity" scalars, which would otherwise colour the surface in
            // place of the actor's own colour.
            mapper->ScalarVisibilityOff();
            float r = 0, g = 0, b = 0;
            style->color.getRgbF(&r, &g, &b);
            actor->GetProperty()->SetColor(r, g, b);
            actor->VisibilityOn();
        });
        // A failed build can leave the mesh and visibility of an earlier refresh in place, so both
        // are cleared.
        if (!built) emptyAndHide(actor, mapper);
    }
}

// The boundary actors are hidden in both modes, as their meshes may be out of date;
// _show_3d_boundary_surfaces makes them visible again once it has rebuilt them. Nothing is
// rendered here, and the redraw is requested even without a view.
void SurfaceView::_on_all_curves_3d_changed(int /*state*/) {
    const bool all = m_controls.allBoundaries->isChecked();
    if (m_vtk) {
        if (m_vtk->curve_vtk_actor) m_vtk->curve_vtk_actor->SetVisibility(all ? 0 : 1);
        for (auto& [key, pair] : m_vtk->multi) pair.first->VisibilityOff();
    }
    emit redrawRequested(UpdateUIItems{.enfaceB_img = true});
}

void SurfaceView::_on_3d_mode_changed(const QString& mode) {
    if (!m_vtk || !m_vtk->vtkRender) return;
    strata_panel::applyLightingPreset(m_vtk->vtkRender, mode);
    m_vtk->vtkRender->Modified();
    _render_3d_view();
}

void SurfaceView::_on_3d_view_clicked(int display_x, int display_y) {
    if (!m_vtk || !m_vtk->vtkRender || !m_vtk->_vtk_cell_picker) return;
    vtkCellPicker* picker = m_vtk->_vtk_cell_picker;
    if (picker->Pick(display_x, display_y, 0.0, m_vtk->vtkRender) == 0) return;
    // A pick can hit a prop that is not an actor; only actors carry surfaces here.
    if (!picker->GetActor()) return;
    double world[3];
    picker->GetPickPosition(world);
    // x runs along the surface's rows and y along its columns, both in pixels of the square
    // en-face display, not grid indices. On a 100 x 400 grid each row spans 4 pixels, so row 10
    // lies at x = 10 * 4 + 1.5 = 41.5. The height is dropped.
    emit surfacePicked(world[0], world[1]);
}

#else

QWidget* SurfaceView::view() const { return nullptr; }
// Makes _refresh3DSurfaces return before it reaches the empty functions below.
bool SurfaceView::has3DView() const { return false; }
int SurfaceView::multiCurveActorCount() const { return 0; }
QColor SurfaceView::background3D() const { return {}; }
void SurfaceView::showOrientationWidget() {}
void SurfaceView::reset3DView() {}
void SurfaceView::finalize3DView() {}
void SurfaceView::_apply_default_3d_camera() {}
void SurfaceView::_render_3d_view() {}
void SurfaceView::_clear_3d_surfaces() {}
void SurfaceView::_show_3d_slab_surface(const qorvex::CurveSet& /*set*/, const SurfaceLook& /*look*/) {}
void SurfaceView::_show_3d_boundary_surfaces(const qorvex::CurveSet& /*set*/, const SurfaceLook& /*look*/) {}
// The checkbox still asks for a redraw, as it does with a view.
void SurfaceView::_on_all_curves_3d_changed(int /*state*/) { emit redrawRequested(UpdateUIItems{.enfaceB_img = true}); }
void SurfaceView::_on_3d_mode_changed(const QString& /*mode*/) {}

#endif
