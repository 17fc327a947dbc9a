/*
 * Joins a VTK render window to a Qt OpenGL widget so that Qt decides when a frame is drawn. VTK's
 * requests arrive through observers: context questions are answered from the widget's context, and
 * render requests schedule a repaint that paintGL carries out. The glReady flag is raised by
 * initializeGL and lowered by releaseContext, so a lost context can be followed by a new set-up,
 * while finalized is never reset and rules that out. Qt measures in logical pixels from the top
 * and VTK in device pixels from the bottom, so sizes and positions are converted by the device
 * pixel ratio on the way.
 */
#include "vtk_view_private.h"

#include <vtkCommand.h>
#include <vtkRenderWindow.h>

#include <QCursor>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include <cmath>

Q_LOGGING_CATEGORY(lcVtkView, "qorvex.vtk")

namespace qorvex::vtk {

namespace {

// VTK's OpenGL2 back end needs a 3.2 core context.
QSurfaceFormat vtkSurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(8);
    format.setStencilBufferSize(0);
    format.setSamples(0);
    return format;
}

// VTK names a single corner, whereas Qt names the diagonal, so opposite corners share a cursor: NE
// and SW both give the "/" arrow, NW and SE the "\" one. Unlisted shapes fall back to the plain
// arrow.
Qt::CursorShape qtCursor(int vtkShape) {
    switch (vtkShape) {
    case VTK_CURSOR_SIZENE:
    case VTK_CURSOR_SIZESW: return Qt::SizeBDiagCursor;
    case VTK_CURSOR_SIZENW:
    case VTK_CURSOR_SIZESE: return Qt::SizeFDiagCursor;
    case VTK_CURSOR_SIZENS: return Qt::SizeVerCursor;
    case VTK_CURSOR_SIZEWE: return Qt::SizeHorCursor;
    case VTK_CURSOR_SIZEALL: return Qt::SizeAllCursor;
    case VTK_CURSOR_HAND: return Qt::PointingHandCursor;
    case VTK_CURSOR_CROSSHAIR: return Qt::CrossCursor;
    default: return Qt::ArrowCursor;
    }
}

}  // namespace

// The widget has no context before it is first set up, hence the null test. A context that is
// already current is left alone, which saves a redundant switch while painting.
void VtkView::Private::onMakeCurrent(vtkObject*, unsigned long, void*) {
    QOpenGLContext* ctx = q->context();
    if (ctx && ctx->isValid() && QOpenGLContext::currentContext() != ctx) q->makeCurrent();
}

// VTK passes a pointer to a bool and reads the answer from it after the event; without a context
// the answer is false.
void VtkView::Private::onIsCurrent(vtkObject*, unsigned long, void* callData) {
    QOpenGLContext* ctx = q->context();
    *static_cast<bool*>(callData) = ctx && QOpenGLContext::currentContext() == ctx;
}

void VtkView::Private::onRenderRequest(vtkObject*, unsigned long, void*) { q->render(); }

void VtkView::Private::onCursorChanged(vtkObject*, unsigned long, void* callData) {
    if (callData) q->setCursor(QCursor(qtCursor(*static_cast<int*>(callData))));
}

// Clearing the list after removal makes a second call harmless, as each tag is handed back only
// once.
void VtkView::Private::removeObservers() {
    for (const Observer& o : observers) o.subject->RemoveObserver(o.tag);
    observers.clear();
}

VtkView::VtkView(QWidget* parent) : QOpenGLWidget(parent), d(std::make_unique<Private>(this)) {
    // The format has to be set before Qt creates the context; a later change would not reach it.
    setFormat(vtkSurfaceFormat());
    setFocusPolicy(Qt::WheelFocus);
    // Delivers move events with no button held, so hovering can reach the interactor and its
    // widgets.
    setMouseTracking(true);
    setMinimumSize(1, 1);

    // VTK may render only inside paintGL, where the widget's context is current.
    d->window->SetReadyForRendering(false);
    d->window->SetOwnContext(false);
    d->window->AddRenderer(d->renderer);
    d->window->SetInteractor(d->interactor);
    d->interactor->SetRenderWindow(d->window);
    d->interactor->SetInteractorStyle(d->style);
    d->style->SetDefaultRenderer(d->renderer);
    // Every render the interactor asks for becomes a repaint.
    d->interactor->EnableRenderOff();
    // The tolerance is a fraction of the window diagonal: at 800 x 600 device pixels the diagonal
    // is 1000, so 0.005 allows about 5 pixels.
    d->picker->SetTolerance(0.005);

    d->observe(d->window.GetPointer(), vtkCommand::WindowMakeCurrentEvent, &Private::onMakeCurrent);
    d->observe(d->window.GetPointer(), vtkCommand::WindowIsCurrentEvent, &Private::onIsCurrent);
    d->observe(d->window.GetPointer(), vtkCommand::CursorChangedEvent, &Private::onCursorChanged);
    d->observe(d->interactor.GetPointer(), vtkCommand::RenderEvent, &Private::onRenderRequest);

    d->orientation->SetParentRenderer(d->renderer);
    d->orientation->SetInteractor(d->interactor);
    // The camera animation renders synchronously, which this widget cannot show.
    d->orientation->AnimateOff();
    d->orientation->CreateDefaultRepresentation();
}

VtkView::~VtkView() {
    // The order matters: finalize() needs the context and the private data alive, and the
    // observers must go before the Private they call back into is freed.
    Guard(lcVtkView, "destruction").warning().run([&] {
        finalize();
        // The base class destroys the context after this object is gone.
        if (QOpenGLContext* ctx = context()) disconnect(ctx, nullptr, this, nullptr);
        d->orientation->SetEnabled(0);
        d->removeObservers();
    });
}

vtkRenderer* VtkView::renderer() const { return d->renderer; }
vtkGenericOpenGLRenderWindow* VtkView::renderWindow() const { return d->window; }
vtkRenderWindowInteractor* VtkView::interactor() const { return d->interactor; }
bool VtkView::isFinalized() const { return d->finalized; }

void VtkView::initialize() {
    if (d->interactorReady || d->finalized) return;
    syncSize();
    d->interactor->Initialize();
    d->interactorReady = true;
}

void VtkView::render() {
    if (!d->finalized) update();
}

void VtkView::finalize() {
    if (d->finalized) return;
    // Set before the release, so that a render request raised during it no longer schedules a
    // repaint.
    d->finalized = true;
    releaseContext();
    d->interactor->Disable();
}

// Runs from finalize() and also when Qt is about to destroy the context. It leaves finalized
// untouched, so the second case can be followed by another initializeGL. Clearing glReady first
// makes a repeated call return at once.
void VtkView::releaseContext() {
    if (!d->glReady) return;
    d->glReady = false;
    QOpenGLContext* ctx = context();
    if (!ctx || !ctx->isValid()) return;
    makeCurrent();
    d->window->Finalize();
    doneCurrent();
}

void VtkView::setBackground(const QColor& color) {
    d->renderer->SetBackground(color.redF(), color.greenF(), color.blueF());
    render();
}

QColor VtkView::background() const {
    double rgb[3];
    d->renderer->GetBackground(rgb);
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

void VtkView::setOrientationWidgetEnabled(bool on) {
    if (d->finalized) return;
    // The orientation widget takes its events from the interactor, which therefore has to be
    // initialized before the switch.
    initialize();
    d->orientation->SetEnabled(on ? 1 : 0);
    d->orientation->SquareResize();
    render();
}

bool VtkView::isOrientationWidgetEnabled() const { return d->orientation->GetEnabled() != 0; }

QRect VtkView::orientationWidgetArea() const {
    auto* rep = vtkCameraOrientationRepresentation::SafeDownCast(d->orientation->GetRepresentation());
    if (!rep) return {};
    // Size and padding are device pixels.
    const qreal ratio = devicePixelRatioF();
    // Rounding up keeps the area from being smaller than what is drawn: 125 device pixels at ratio
    // 2 give 63, not 62.
    const int w = static_cast<int>(std::ceil(rep->GetSize()[0] / ratio));
    const int h = static_cast<int>(std::ceil(rep->GetSize()[1] / ratio));
    const int px = static_cast<int>(std::ceil(rep->GetPadding()[0] / ratio));
    const int py = static_cast<int>(std::ceil(rep->GetPadding()[1] / ratio));
    using Anchor = vtkCameraOrientationRepresentation::AnchorType;
    const Anchor anchor = rep->GetAnchorPosition();
    const bool left = anchor == Anchor::LowerLeft || anchor == Anchor::UpperLeft;
    const bool top = anchor == Anchor::UpperLeft || anchor == Anchor::UpperRight;
    // Worked example: in a view 800 wide, a right anchor with w = 120 and px = 10 puts the left
    // edge at 800 - 10 - 120 = 670.
    return {left ? px : width() - px - w, top ? py : height() - py - h, w, h};
}

QPoint VtkView::displayPosition(const QPoint& widgetPos) const {
    const qreal ratio = devicePixelRatioF();
    const int deviceHeight = static_cast<int>(std::lround(height() * ratio));
    const int x = static_cast<int>(std::lround(widgetPos.x() * ratio));
    const int y = static_cast<int>(std::lround(widgetPos.y() * ratio));
    // The extra 1 maps the top row to the last valid index. With height 400 and ratio 1.5 there
    // are 600 device rows, so widget y = 10 becomes 15 and then 600 - 1 - 15 = 584.
    return {x, deviceHeight - 1 - y};
}

std::optional<VtkPick> VtkView::pickAt(const QPoint& widgetPos) const {
    const QPoint p = displayPosition(widgetPos);
    if (d->picker->Pick(p.x(), p.y(), 0.0, d->renderer) == 0) return std::nullopt;
    vtkActor* actor = d->picker->GetActor();
    if (!actor) return std::nullopt;
    VtkPick pick;
    d->picker->GetPickPosition(pick.world.data());
    pick.actor = actor;
    pick.cellId = d->picker->GetCellId();
    return pick;
}

void VtkView::syncSize() {
    const qreal ratio = devicePixelRatioF();
    // At least one pixel each way, so a collapsed widget never gives VTK an empty window.
    const int w = std::max(1, static_cast<int>(std::lround(width() * ratio)));
    const int h = std::max(1, static_cast<int>(std::lround(height() * ratio)));
    const int* current = d->window->GetSize();
    // paintGL calls this for every frame; the early return keeps ConfigureEvent to real size
    // changes.
    if (current[0] == w && current[1] == h) return;
    d->interactor->UpdateSize(w, h);
    d->window->SetSize(w, h);
    d->interactor->InvokeEvent(vtkCommand::ConfigureEvent, nullptr);
    // The orientation widget keeps a fixed pixel size in its corner.
    d->orientation->SquareResize();
}

void VtkView::initializeGL() {
    Guard(lcVtkView, "OpenGL set-up").warning().run([&] {
        if (d->finalized) return;
        initialize();
        // A context lost to re-parenting takes VTK's resources with it; the
        // next initializeGL sets VTK up again in the new context.
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VtkView::releaseContext,
                Qt::UniqueConnection);
        d->window->SetOwnContext(false);
        d->window->SetIsCurrent(true);
        // Render() then copies its finished image into whichever framebuffer is bound, which is
        // why paintGL binds the widget's own one beforehand.
        d->window->SetFrameBlitModeToBlitToCurrent();
        d->window->SetMapped(1);
        d->window->OpenGLInitContext();
        d->glReady = true;
        // Set-up may run again for a new context, but the signal is emitted for the first one
        // only.
        if (!d->announced) {
            d->announced = true;
            emit initialized();
        }
    });
}

void VtkView::resizeGL(int, int) {
    Guard(lcVtkView, "resize").warning().run([&] { syncSize(); });
}

void VtkView::paintGL() {
    Guard(lcVtkView, "paint").warning().run([&] {
        QOpenGLFunctions* f = context()->functions();
        if (!d->glReady) {
            // Finalized (or not set up): show the background, nothing of VTK.
            const QColor bg = background();
            f->glClearColor(bg.redF(), bg.greenF(), bg.blueF(), 1.0f);
            f->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        syncSize();
        f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        d->window->SetIsCurrent(true);
        // Rendering is open just for this call; closing it again keeps a stray Render() from
        // drawing outside paintGL.
        d->window->SetReadyForRendering(true);
        d->window->Render();
        d->window->SetReadyForRendering(false);
        // VTK leaves its background alpha in the image; make the widget opaque.
        f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        GLboolean mask[4];
        f->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        GLfloat clear[4];
        f->glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        // glClear obeys the colour mask, so only alpha is overwritten and the rendered colours
        // stay. Mask and clear colour are saved before and restored after, so the next frame finds
        // the state VTK left.
        f->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        f->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        f->glClear(GL_COLOR_BUFFER_BIT);
        f->glColorMask(mask[0], mask[1], mask[2], mask[3]);
        f->glClearColor(clear[0], clear[1], clear[2], clear[3]);
    });
}

void VtkView::resizeEvent(QResizeEvent* event) {
    QOpenGLWidget::resizeEvent(event);
    // Without a context resizeGL does not run; keep the interactor's size right.
    Guard(lcVtkView, "resize").warning().run([&] {
        // Once OpenGL is ready, resizeGL and paintGL do this instead.
        if (!d->glReady) syncSize();
    });
}

}  // namespace qorvex::vtk
