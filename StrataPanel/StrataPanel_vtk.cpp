// The 3-D view: its VTK objects, the default camera, and what showing,
// resetting and closing the panel do to it. Built without VTK, the panel has
// no 3-D view and each of these returns at once.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "qorvex/core/guard.h"
#include "ui_StrataPanelForm.h"

#include "StrataPanel/StrataPanel_vtk3d.h"

#ifdef STRATAVIEW_WITH_VTK
#include <vtkCamera.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkPolyData.h>

#include <QRectF>

#include <algorithm>

namespace {

// The box of `bounds` on screen, in view coordinates (-1 to 1, y up).
QRectF viewBox(vtkRenderer* renderer, const double bounds[6]) {
    // The limits start inverted so that corners inside the view replace them. A box wholly past an
    // edge still reaches back to that edge: corners at x 1.2 to 1.5 give 1.0 to 1.5.
    double lo[2] = {1.0, 1.0}, hi[2] = {-1.0, -1.0};
    // The three bits of k choose the low or high bound on x, y and z. For k = 5, binary 101, the
    // corner is high x, low y, high z.
    for (int k = 0; k < 8; ++k) {
        renderer->SetWorldPoint(bounds[k & 1], bounds[2 + ((k >> 1) & 1)], bounds[4 + ((k >> 2) & 1)], 1.0);
        // Projects with the active camera, so the result holds only until that camera changes and
        // has to be measured again after a zoom.
        renderer->WorldToView();
        double v[3];
        renderer->GetViewPoint(v);
        for (int axis = 0; axis < 2; ++axis) {
            lo[axis] = std::min(lo[axis], v[axis]);
            hi[axis] = std::max(hi[axis], v[axis]);
        }
    }
    // With y up, top() of this rectangle is its smallest y, the lower edge on screen.
    // placementBeside relies on the same convention.
    return QRectF(QPointF(lo[0], lo[1]), QPointF(hi[0], hi[1]));
}

// Where a box of the given size goes to keep clear of `corner` (view
// coordinates): the larger of the bands beside it (full height) and below
// or above it (full width), with the zoom (at most 1) that fits the box in.
struct Placement {
    // Zero means that no band was found; the caller tests for it.
    double zoom = 0.0;
    QPointF centre;
};

// For a box 1.9 wide and 1.0 high and a corner from 0.6 to 1.0 on both axes, the band to the left
// allows a zoom of 1.6 / 1.9, about 0.84. The band below allows 1, so it wins with the centre at
// (0, -0.2).
Placement placementBeside(const QSizeF& box, const QRectF& corner) {
    Placement best;
    const auto consider = [&](double bandLo, double bandHi, bool across) {
        // A corner that touches the edge of the view leaves no band on that side.
        if (bandHi <= bandLo) return;
        const double along = across ? box.width() : box.height();
        const double other = across ? box.height() : box.width();
        const double zoom = std::min({1.0, (bandHi - bandLo) / along, 2.0 / other});
        // Only a strictly larger zoom replaces the best, so on a tie the band tried first stays
        // and the sides go before below and above.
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

void StrataPanel::setup3DView() {
    m_vtk = std::make_unique<Vtk3D>();
    auto* view = new qorvex::vtk::VtkView(this);
    view->setObjectName(QStringLiteral("glView3D"));
    glView = view;
    m_vtk->view = view;
    m_vtk->curve_vtk_actor = vtkSmartPointer<vtkActor>::New();
    m_vtk->curve_vtk_mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    m_vtk->curve_vtk_actor->SetMapper(m_vtk->curve_vtk_mapper);
    m_vtk->vtkRender = view->renderer();
    view->setBackground(QColor::fromRgbF(0.17f, 0.17f, 0.17f));
    m_vtk->vtkRender->AddActor(m_vtk->curve_vtk_actor);
    // The trackball camera, and a click (not a drag) picks the surface point
    // under the pointer.
    m_vtk->_vtk_interactor_style = vtkSmartPointer<strata_panel::VolumePickInteractorStyle>::New();
    m_vtk->_vtk_interactor_style->setClickHandler([this](int x, int y) {
        qorvex::Guard(lcStrataPanel, "_on_3d_view_clicked").run([&] { _on_3d_view_clicked(x, y); });
    });
    m_vtk->_vtk_cell_picker = vtkSmartPointer<vtkCellPicker>::New();
    // The tolerance is a fraction of the render window's size, not a number of pixels.
    m_vtk->_vtk_cell_picker->SetTolerance(0.005);
    view->interactor()->SetInteractorStyle(m_vtk->_vtk_interactor_style);
    m_vtk->_vtk_interactor_style->SetDefaultRenderer(m_vtk->vtkRender);
    // No surface has data yet, so this takes the empty branch and only gives the camera a valid
    // start.
    _apply_default_3d_camera();
    view->initialize();
    ui->verticalLayout_3->insertWidget(3, view, 1);
}

// Appends one hidden actor for each entry of curve_ui_mapping and needs setup3DView to have run. A
// second call would add a second set, since the list is not cleared here.
void StrataPanel::setupBoundaryActors() {
    if (!m_vtk) return;
    for (const auto& b : curve_ui_mapping) {
        auto actor = vtkSmartPointer<vtkActor>::New();
        auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
        // An empty mesh gives the mapper a valid input before the first surface arrives.
        mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
        actor->SetMapper(mapper);
        actor->VisibilityOff();
        m_vtk->vtkRender->AddActor(actor);
        m_vtk->multi.emplace_back(b.key, std::make_pair(actor, mapper));
    }
}

bool StrataPanel::has3DView() const { return m_vtk && m_vtk->view; }

int StrataPanel::multiCurveActorCount() const { return m_vtk ? static_cast<int>(m_vtk->multi.size()) : 0; }

QColor StrataPanel::background3D() const { return has3DView() ? m_vtk->view->background() : QColor(); }

void StrataPanel::_apply_default_3d_camera() {
    if (!m_vtk || !m_vtk->vtkRender) return;
    qorvex::Guard(lcStrataPanel, "_apply_default_3d_camera")
        .warning()
        .message(QStringLiteral("Error applying default 3D camera: %1"))
        .run([this] {
            vtkRenderer* renderer = m_vtk->vtkRender;
            double bounds[6];
            renderer->ComputeVisiblePropBounds(bounds);
            // VTK reports bounds with the minimum above the maximum when no visible prop has any
            // extent.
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
            // Clears the shift that _keep_surfaces_off_orientation_widget may have left, so the
            // new fit is measured from a centred picture.
            camera->SetWindowCenter(0.0, 0.0);
            camera->SetFocalPoint(cx, cy, cz);
            // Only the direction matters here; ResetCameraScreenSpace sets the distance that fits
            // the surfaces.
            camera->SetPosition(cx, cy, cz + 1.0);
            // Looking along -z with -x up, x grows down the screen and y grows to the right, which
            // gives the rows and columns described above.
            camera->SetViewUp(-1.0, 0.0, 0.0);
            renderer->ResetCameraScreenSpace();
            // Comes after the fit, because it measures where the fitted surfaces landed, and
            // before the render that shows the result.
            _keep_surfaces_off_orientation_widget(bounds);
            renderer->Modified();
            _render_3d_view();
        });
}

// The caller has checked m_vtk and fitted the camera to the same bounds. If the surfaces do not
// meet the widget's corner, the fit stays as it is.
void StrataPanel::_keep_surfaces_off_orientation_widget(const double bounds[6]) {
    qorvex::vtk::VtkView* view = m_vtk->view;
    const QRect area = view ? view->orientationWidgetArea() : QRect();
    if (area.isEmpty() || view->width() < 2 || view->height() < 2) return;
    // The widget's corner in view coordinates (y up).
    const double w = view->width(), h = view->height();
    // Adds 1 because right() and bottom() of a QRect name the last pixel inside it. In a view 400
    // wide, an area from pixel 300 to 399 becomes 0.5 to 1.0.
    const QRectF corner(QPointF(2.0 * area.left() / w - 1.0, 1.0 - 2.0 * (area.bottom() + 1) / h),
                        QPointF(2.0 * (area.right() + 1) / w - 1.0, 1.0 - 2.0 * area.top() / h));
    vtkRenderer* renderer = m_vtk->vtkRender;
    const QRectF fitted = viewBox(renderer, bounds);
    if (!fitted.intersects(corner)) return;
    const Placement place = placementBeside(fitted.size(), corner);
    if (place.zoom <= 0.0) return;
    constexpr double kMargin = 0.96;
    vtkCamera* camera = renderer->GetActiveCamera();
    // At most 0.96, so this shrinks the picture and leaves a small gap round the box. A
    // perspective camera zooms through its view angle, which scales sizes only roughly, so the box
    // is measured again below.
    camera->Zoom(place.zoom * kMargin);
    // The window centre moves the whole picture by minus itself.
    const QPointF shift = place.centre - viewBox(renderer, bounds).center();
    // To bring a box centred at 0 to x = -0.2 the shift is -0.2, and the window centre becomes
    // 0.2.
    camera->SetWindowCenter(-shift.x(), -shift.y());
}

void StrataPanel::_render_3d_view() {
    if (m_vtk && m_vtk->view) m_vtk->view->render();
}

void StrataPanel::showOrientationWidget() {
    if (!m_vtk || !m_vtk->view) return;
    m_vtk->view->render();
    m_vtk->view->setOrientationWidgetEnabled(true);
    // Cleared only once the widget is on; without a view the early return leaves the flag as it
    // was.
    _cam_orient_needs_init = false;
}

void StrataPanel::reset3DView() {
    if (!m_vtk || !m_vtk->vtkRender) return;
    // An empty mesh replaces the old one, so the mapper keeps a valid input and the old surface is
    // released from it.
    if (m_vtk->curve_vtk_mapper) m_vtk->curve_vtk_mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
    for (auto& [key, pair] : m_vtk->multi) {
        pair.second->SetInputData(vtkSmartPointer<vtkPolyData>::New());
        // Hidden as well as emptied, as setupBoundaryActors left them.
        pair.first->VisibilityOff();
    }
    _apply_default_3d_camera();
    _render_3d_view();
}

void StrataPanel::finalize3DView() {
    if (!m_vtk || !m_vtk->view) return;
    // An error while the view is finalized becomes a logged warning, so closing the panel can go
    // on.
    qorvex::Guard(lcStrataPanel, "finalize3DView")
        .warning()
        .message(QStringLiteral("VTK finalization error in StrataPanel: %1"))
        .run([this] { m_vtk->view->finalize(); });
}

#else

// The same signatures as with VTK, so callers need no #ifdef. The queries answer as they do
// without a view: false, 0 and an invalid colour.
void StrataPanel::setup3DView() {}
void StrataPanel::setupBoundaryActors() {}
bool StrataPanel::has3DView() const { return false; }
int StrataPanel::multiCurveActorCount() const { return 0; }
QColor StrataPanel::background3D() const { return {}; }
void StrataPanel::_apply_default_3d_camera() {}
void StrataPanel::_keep_surfaces_off_orientation_widget(const double* /*bounds*/) {}
void StrataPanel::_render_3d_view() {}
void StrataPanel::showOrientationWidget() {}
void StrataPanel::reset3DView() {}
void StrataPanel::finalize3DView() {}

#endif
