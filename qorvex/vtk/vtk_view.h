#pragma once
// A QOpenGLWidget that shows one VTK renderer. VTK draws into the widget's own
// framebuffer object during paintGL; Qt's mouse, wheel and key events go to a
// VTK interactor with the trackball-camera style. Render requests of the
// interactor, its widgets and the owner all become repaints (update()), so VTK
// only ever touches OpenGL while the widget's context is current.

#include <QColor>
#include <QOpenGLWidget>
#include <QPoint>
#include <QRect>

#include <array>
#include <memory>
#include <optional>

class vtkActor;
class vtkGenericOpenGLRenderWindow;
class vtkRenderWindowInteractor;
class vtkRenderer;

namespace qorvex::vtk {

// What a pick under a widget position found.
struct VtkPick {
    std::array<double, 3> world{};  // the picked point, world coordinates
    vtkActor* actor = nullptr;      // the hit actor (held by the renderer)
    long long cellId = -1;          // the hit cell of the actor's data
};

class VtkView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit VtkView(QWidget* parent = nullptr);
    ~VtkView() override;  // finalizes if not done

    vtkRenderer* renderer() const;  // the one renderer, made in the constructor
    vtkGenericOpenGLRenderWindow* renderWindow() const;
    // A vtkGenericRenderWindowInteractor with a vtkInteractorStyleTrackballCamera.
    vtkRenderWindowInteractor* interactor() const;

    // Readies the interactor for events; idempotent. Runs by itself at the
    // first initializeGL. OpenGL set-up for VTK happens in initializeGL, after
    // which initialized() is emitted (once).
    void initialize();
    // Schedules a repaint. Harmless before the first show and after finalize().
    // Owners call this instead of renderWindow()->Render(), which does nothing
    // outside paintGL.
    void render();
    // Releases VTK's OpenGL resources; the view stops drawing and handling
    // input. Later calls do nothing.
    void finalize();
    bool isFinalized() const;

    void setBackground(const QColor& color);  // renderer background
    QColor background() const;
    // The camera orientation widget (vtkCameraOrientationWidget) in the upper
    // right corner, attached to renderer(). Off until the owner switches it on.
    void setOrientationWidgetEnabled(bool on);
    bool isOrientationWidgetEnabled() const;
    // The corner the orientation widget takes when on: its size and padding
    // from the view's edges, in widget coordinates.
    QRect orientationWidgetArea() const;

    // VTK display coordinates (device pixels, origin bottom left) of a
    // position in widget coordinates.
    QPoint displayPosition(const QPoint& widgetPos) const;
    // Cell pick (vtkCellPicker, tolerance 0.005) in renderer() at a position
    // in widget coordinates; nothing when no actor is hit.
    std::optional<VtkPick> pickAt(const QPoint& widgetPos) const;

signals:
    void initialized();
    // A left press and release that moved by at most 5 device pixels, with the
    // release position in widget coordinates; emitted after the interactor has
    // handled the release.
    void leftClicked(QPoint pos);

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;

    void syncSize();
    void releaseContext();
    bool acceptsInput();
    void forwardMouse(QMouseEvent* event, bool press);
};

}  // namespace qorvex::vtk
