#pragma once
// The 3-D surface view: the boundary surfaces of the active curve set (the
// en-face boundary alone, coloured by height, or every shown boundary in its
// own colour), the camera and its lighting presets, and click picking. It
// owns its VTK objects and the three controls in its toolbar; without VTK
// (or without a usable OpenGL context) it has no view and draws nothing.

#include "UpdateUIItems.h"
#include "qorvex/core/curveset.h"
#include "qorvex/plot/colormap.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class BoundaryControls;
class QCheckBox;
class QComboBox;
class QPushButton;
class QWidget;

// What the redraw takes from the en-face view and the host.
struct SurfaceLook {
    QString slabKey;                       // the boundary drawn alone
    qorvex::plot::ColorMapPtr depthColors;  // the depth colours of that surface
    double low = 0.0, high = 1.0;           // the height span the colours cover
    bool transposed = false;
    bool flattened = false;
};

// The toolbar controls of the 3-D view.
struct SurfaceControls {
    QPushButton* resetCamera;
    QCheckBox* allBoundaries;
    QComboBox* lighting;
};

class SurfaceView : public QObject {
    Q_OBJECT
public:
    // Makes the view (a qorvex::vtk::VtkView child of `viewParent`) when the
    // 3-D view is available, one actor per boundary row, and connects the
    // controls; the lighting starts at "Studio".
    SurfaceView(SurfaceControls controls, const BoundaryControls& boundaries, QWidget* viewParent);
    ~SurfaceView() override;

    QWidget* view() const;  // null without a 3-D view
    bool has3DView() const;
    int multiCurveActorCount() const;
    QColor background3D() const;  // the renderer's background; invalid without a 3-D view
    // The orientation widget is shown on the first show of the view.
    bool orientationPending() const { return m_orientationPending; }

    // Draws the surfaces of `set`; none empties and hides every surface.
    void _refresh3DSurfaces(const qorvex::CurveSetPtr& set, const SurfaceLook& look);
    void showOrientationWidget();
    void reset3DView();
    void finalize3DView();

signals:
    // A click hit a surface at this world point (x along frames, y along A-scans).
    void surfacePicked(double world_x, double world_y);
    void redrawRequested(const UpdateUIItems& items);

public slots:
    void onResetCamera();
    void _on_all_curves_3d_changed(int state);
    void _on_3d_mode_changed(const QString& mode);

private:
    struct Vtk3D;
    friend struct Panel3DProbe;  // tests and benchmarks look at the VTK objects

    void setupBoundaryActors();
    void _apply_default_3d_camera();
    // Moves the fitted picture of `bounds` into the larger free band beside
    // the orientation widget's corner, shrunk as far as that band needs.
    void _keep_surfaces_off_orientation_widget(const double bounds[6]);
    void _render_3d_view();
    void _on_3d_view_clicked(int display_x, int display_y);
    void _clear_3d_surfaces();
    void _show_3d_slab_surface(const qorvex::CurveSet& set, const SurfaceLook& look);
    void _show_3d_boundary_surfaces(const qorvex::CurveSet& set, const SurfaceLook& look);

    SurfaceControls m_controls;
    const BoundaryControls& m_boundaries;
    std::unique_ptr<Vtk3D> m_vtk;
    bool m_orientationPending = true;
};
