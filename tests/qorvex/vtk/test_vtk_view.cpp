// The VTK bridge on a real X display (run under xvfb-run with Mesa).

#include "qorvex/vtk/vtk_view.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkStringOutputWindow.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

using qorvex::vtk::VtkView;

namespace {

// Creates the application on first use and leaves it alive for the rest of the process. The
// arguments are static because QApplication keeps a reference to argc and uses argv for its whole
// lifetime.
QApplication& app() {
    static int argc = 1;
    static char name[] = "test_qorvex_vtk";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// The three channels differ, so a swap shows up: with red and blue exchanged this becomes (90, 60,
// 30), a distance of 120, far over the tolerance of 6 used below.
const QColor kBackground(30, 60, 90);
const QSize kViewSize(600, 300);

// Sum of the absolute channel differences, from 0 for equal colours to 765 for black against
// white. Alpha is left out.
int colourDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Writes to TEST_ARTIFACTS_DIR, or to the temp directory when that is unset. The result of save is
// not checked, so an image that can't be written does not fail a test.
void saveArtifact(const QImage& image, const QString& name) {
    const QString dir = qEnvironmentVariable("TEST_ARTIFACTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(name));
}

// sendEvent delivers at once, so the view has handled the event when this returns. `buttons` is
// the state after the event: it includes the button on a press and is empty on a release.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Moves name no button of their own but carry the held one in `buttons`, as Qt reports them. With
// `from` equal to `to` the moves are still sent, without any distance, which makes the gesture a
// plain click.
void drag(QWidget* w, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton) {
    sendMouse(w, QEvent::MouseButtonPress, from, button, button);
    sendMouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button);
    sendMouse(w, QEvent::MouseMove, to, Qt::NoButton, button);
    sendMouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

std::array<double, 3> cameraPosition(VtkView& view) {
    std::array<double, 3> p{};
    view.renderer()->GetActiveCamera()->GetPosition(p.data());
    return p;
}

// Pixels of `region` that differ clearly from the background.
int pixelsOffBackground(const QImage& image, const QRect& region) {
    // QRect's bottom() and right() are the last row and column inside it, hence the <= in both
    // loops. A pixel that is off by 10 in each channel has a distance of 30 and is not counted.
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (colourDistance(image.pixelColor(x, y), kBackground) > 30) ++count;
    return count;
}

// Global because a Qt message handler is a plain function and can't carry a pointer to the
// fixture.
QStringList g_viewWarnings;

// Keeps messages above debug level, info included, whose category starts with "qorvex.vtk".
// Nothing is passed on to the earlier handler, so other Qt output is silent while a test runs.
void recordViewWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && context.category && QByteArray(context.category).startsWith("qorvex.vtk"))
        g_viewWarnings << message;
}

// Every test ends without a VTK error or warning and without a logged failure of the view.
class VtkViewTest : public ::testing::Test {
protected:
    // Both message traps are in place before a test builds its view, so complaints from
    // construction are caught too.
    void SetUp() override {
        app();
        vtkOutputWindow::SetInstance(m_vtkMessages);
        g_viewWarnings.clear();
        m_previousHandler = qInstallMessageHandler(recordViewWarnings);
    }
    void TearDown() override {
        // Runs pending events while the traps are still installed, so a late warning from deferred
        // work counts against this test and not the next.
        QCoreApplication::processEvents();
        qInstallMessageHandler(m_previousHandler);
        // Drops only VTK's global reference. m_vtkMessages keeps the window alive, so its text can
        // still be read below.
        vtkOutputWindow::SetInstance(nullptr);
        EXPECT_EQ(m_vtkMessages->GetOutput(), std::string());
        EXPECT_TRUE(g_viewWarnings.isEmpty()) << g_viewWarnings.join('\n').toStdString();
    }

    // A red sphere filling the middle of the view.
    vtkSmartPointer<vtkActor> addSphere(VtkView& view) {
        // The source and mapper outlive this function through VTK's reference counts: the renderer
        // holds the actor, the actor its mapper, and the mapper its input.
        vtkNew<vtkSphereSource> sphere;
        sphere->SetThetaResolution(48);
        sphere->SetPhiResolution(48);
        vtkNew<vtkPolyDataMapper> mapper;
        mapper->SetInputConnection(sphere->GetOutputPort());
        auto actor = vtkSmartPointer<vtkActor>::New();
        actor->SetMapper(mapper);
        actor->GetProperty()->SetColor(1.0, 0.15, 0.1);
        view.renderer()->AddActor(actor);
        // Must follow AddActor, because the camera is fitted to the bounds of the actors present
        // at the time.
        view.renderer()->ResetCamera();
        return actor;
    }

    // Returns void because a failing ASSERT leaves its function by a bare return. It ends only
    // this helper; the calling test goes on.
    void showAndWait(QWidget& w) {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }

    // Size, background and sphere are set before the view is shown, so the first frame already has
    // them. The caller owns the view, while m_sphere shares the actor for later checks.
    std::unique_ptr<VtkView> shownSphereView() {
        auto view = std::make_unique<VtkView>();
        view->resize(kViewSize);
        view->setBackground(kBackground);
        m_sphere = addSphere(*view);
        showAndWait(*view);
        return view;
    }

    QPoint centre(const QWidget& w) const { return {w.width() / 2, w.height() / 2}; }

    vtkNew<vtkStringOutputWindow> m_vtkMessages;
    vtkSmartPointer<vtkActor> m_sphere;
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(VtkViewTest, ShowsTheSceneOnItsBackground) {
    VtkView view;
    // Attached before the view is shown so that the signal can't be missed.
    QSignalSpy initialized(&view, &VtkView::initialized);
    view.resize(kViewSize);
    view.setBackground(kBackground);
    m_sphere = addSphere(view);
    showAndWait(view);

    const QImage shot = view.grabFramebuffer();
    saveArtifact(shot, "vtk_view_sphere.png");
    // The grab is in device pixels: at a ratio of 2, the 600 x 300 view gives a 1200 x 600 image.
    ASSERT_EQ(shot.size(), kViewSize * view.devicePixelRatioF());
    EXPECT_EQ(initialized.count(), 1);
    // Two opposite corners, two pixels in from the edges. In an image 600 wide, the right one is
    // at x = 597.
    for (const QPoint corner : {QPoint(2, 2), QPoint(shot.width() - 3, shot.height() - 3)})
        EXPECT_LE(colourDistance(shot.pixelColor(corner), kBackground), 6) << corner.x() << "," << corner.y();
    const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    EXPECT_GT(colourDistance(middle, kBackground), 150);
    EXPECT_GT(middle.red(), 150);
    EXPECT_LT(middle.green(), 100);
    EXPECT_EQ(view.background(), kBackground);
}

TEST_F(VtkViewTest, OrientationWidgetDrawsInTheUpperRightCorner) {
    auto view = shownSphereView();
    // In a view 600 wide this covers x from 470 to 589 and y from 10 to 129.
    const QRect corner(view->width() - 130, 10, 120, 120);
    EXPECT_FALSE(view->isOrientationWidgetEnabled());
    // Proves the corner empty first, so the pixels counted later can only come from the widget.
    EXPECT_EQ(pixelsOffBackground(view->grabFramebuffer(), corner), 0);

    view->setOrientationWidgetEnabled(true);
    const QImage shot = view->grabFramebuffer();
    saveArtifact(shot, "vtk_view_orientation_widget.png");
    EXPECT_TRUE(view->isOrientationWidgetEnabled());
    EXPECT_GT(pixelsOffBackground(shot, corner), 200);
    // It keeps its padding from the window edges.
    EXPECT_EQ(pixelsOffBackground(shot, QRect(view->width() - 140, 0, 140, 8)), 0);
    EXPECT_EQ(pixelsOffBackground(shot, QRect(view->width() - 8, 0, 8, 140)), 0);
}

TEST_F(VtkViewTest, LeftDragRotatesTheCameraWithoutAClick) {
    auto view = shownSphereView();
    QSignalSpy clicks(view.get(), &VtkView::leftClicked);
    const auto before = cameraPosition(*view);

    // The squared distance is 80 * 80 + 30 * 30 = 7300, far beyond the 25 that still passes as a
    // click in the cases below.
    drag(view.get(), centre(*view), centre(*view) + QPoint(80, 30));

    const auto after = cameraPosition(*view);
    double moved = 0;
    for (int i = 0; i < 3; ++i) moved += std::abs(after[i] - before[i]);
    EXPECT_GT(moved, 0.1);
    EXPECT_EQ(clicks.count(), 0);
    saveArtifact(view->grabFramebuffer(), "vtk_view_rotated.png");
}

struct WheelCase {
    // Sent one after the other to the same view, so parts of a notch can add up.
    std::vector<int> deltas;
    int expectedSign;  // -1 closer, +1 farther, 0 unchanged
};

class VtkViewWheel : public VtkViewTest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(VtkViewWheel, WheelNotchesDollyTheCamera) {
    auto view = shownSphereView();
    const double before = view->renderer()->GetActiveCamera()->GetDistance();
    for (const int delta : GetParam().deltas) {
        const QPointF pos(centre(*view));
        QWheelEvent wheel(pos, view->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &wheel);
    }
    // Negative when the camera came closer. Multiplying by the expected sign makes the right
    // direction positive: a change of -0.5 with sign -1 gives 0.5.
    const double change = view->renderer()->GetActiveCamera()->GetDistance() - before;
    if (GetParam().expectedSign == 0)
        EXPECT_DOUBLE_EQ(change, 0.0);
    else
        EXPECT_GT(change * GetParam().expectedSign, 1e-3);
}

// A delta of 120 is one notch. The last two cases belong together: 60 alone leaves the camera
// where it was, and a second 60 completes the notch and moves it closer.
INSTANTIATE_TEST_SUITE_P(Notches, VtkViewWheel,
                         ::testing::Values(WheelCase{{120}, -1}, WheelCase{{-120}, +1},
                                           WheelCase{{60}, 0},  // half a notch waits for the rest
                                           WheelCase{{60, 60}, -1}));

struct ClickCase {
    QPoint releaseOffset;
    Qt::MouseButton button;
    bool clicked;
};

class VtkViewClick : public VtkViewTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(VtkViewClick, ShortLeftPressAndReleaseIsAClick) {
    auto view = shownSphereView();
    QSignalSpy clicks(view.get(), &VtkView::leftClicked);
    // Off the centre, so a signal that reported the middle of the view would be noticed. In a 600
    // x 300 view the press is at (260, 160), and an offset of (3, 4) expects (263, 164): the point
    // of release, not of press.
    const QPoint press = centre(*view) + QPoint(-40, 10);
    drag(view.get(), press, press + GetParam().releaseOffset, GetParam().button);
    // An ASSERT, since reading clicks.at(0) needs an entry to be there.
    ASSERT_EQ(clicks.count(), GetParam().clicked ? 1 : 0);
    if (GetParam().clicked) {
        EXPECT_EQ(clicks.at(0).at(0).toPoint(), press + GetParam().releaseOffset);
    }
}

// The squared distance between press and release decides: 3 * 3 + 4 * 4 = 25 is still a click, 4 *
// 4 + 4 * 4 = 32 is not. The right button gives no leftClicked even without movement.
INSTANTIATE_TEST_SUITE_P(Moves, VtkViewClick,
                         ::testing::Values(ClickCase{{0, 0}, Qt::LeftButton, true},
                                           ClickCase{{3, 4}, Qt::LeftButton, true},    // 25 squared pixels
                                           ClickCase{{4, 4}, Qt::LeftButton, false},   // 32: a drag
                                           ClickCase{{0, 0}, Qt::RightButton, false}));

struct KeyCase {
    Qt::Key key;
    const char* text;
    int representation;
};

class VtkViewKeys : public VtkViewTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(VtkViewKeys, KeysReachTheTrackballStyle) {
    auto view = shownSphereView();
    // Starts from the opposite representation, so the final check passes only if the key really
    // changed it.
    m_sphere->GetProperty()->SetRepresentation(GetParam().representation == VTK_SURFACE ? VTK_WIREFRAME : VTK_SURFACE);
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, GetParam().key, Qt::NoModifier, QString::fromLatin1(GetParam().text));
        QApplication::sendEvent(view.get(), &event);
        EXPECT_TRUE(event.isAccepted());
    }
    EXPECT_EQ(m_sphere->GetProperty()->GetRepresentation(), GetParam().representation);
}

INSTANTIATE_TEST_SUITE_P(WireframeAndSurface, VtkViewKeys,
                         ::testing::Values(KeyCase{Qt::Key_W, "w", VTK_WIREFRAME},
                                           KeyCase{Qt::Key_S, "s", VTK_SURFACE}));

// Qt offers a key event that comes back unaccepted to the parent widget next, so isAccepted()
// tells whether the view kept the key or let it travel on.
TEST_F(VtkViewTest, CtrlAndMetaReleasesTravelOnToTheParents) {
    auto view = shownSphereView();
    const std::pair<Qt::Key, bool> cases[] = {
        {Qt::Key_Control, false}, {Qt::Key_Meta, false}, {Qt::Key_Shift, true}, {Qt::Key_W, true}};
    for (const auto& [key, accepted] : cases) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &release);
        EXPECT_EQ(release.isAccepted(), accepted) << key;
    }
}

TEST_F(VtkViewTest, PickFindsTheActorUnderAClick) {
    auto view = shownSphereView();
    const auto hit = view->pickAt(centre(*view));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->actor, m_sphere.GetPointer());
    EXPECT_GE(hit->cellId, 0);
    // The sphere is centred on the origin, so the length of the hit point is its radius. The
    // tolerance allows for the flat facets, which lie slightly inside the true sphere.
    const double radius = std::hypot(hit->world[0], hit->world[1], hit->world[2]);
    EXPECT_NEAR(radius, 0.5, 0.02);  // vtkSphereSource's default radius
    EXPECT_FALSE(view->pickAt({3, 3}).has_value());

    const QPoint p(10, 20);
    // Qt counts y down from the top, VTK up from the bottom. At a pixel ratio of 1 and a height of
    // 300, (10, 20) becomes (10, 300 - 1 - 20) = (10, 279).
    EXPECT_EQ(view->displayPosition(p),
              QPoint(int(std::lround(10 * view->devicePixelRatioF())),
                     int(std::lround(view->height() * view->devicePixelRatioF())) - 1 -
                         int(std::lround(20 * view->devicePixelRatioF()))));
}

TEST_F(VtkViewTest, FinalizeThenDestroyIsClean) {
    auto view = shownSphereView();
    view->setOrientationWidgetEnabled(true);
    // Draws a frame first, so finalize has to release a scene and widget that were really in use.
    view->grabFramebuffer();

    view->finalize();
    EXPECT_TRUE(view->isFinalized());
    // A second finalize, a render and a widget change must all be harmless once the view is
    // finalized.
    view->finalize();
    view->render();
    view->setOrientationWidgetEnabled(false);

    // A finalized view shows its background and ignores input.
    const auto before = cameraPosition(*view);
    QSignalSpy clicks(view.get(), &VtkView::leftClicked);
    drag(view.get(), centre(*view), centre(*view) + QPoint(80, 30));
    // The first gesture would rotate a live view, and this one, without movement, would count as a
    // click. Neither may have an effect now.
    drag(view.get(), centre(*view), centre(*view));
    EXPECT_EQ(cameraPosition(*view), before);
    EXPECT_EQ(clicks.count(), 0);
    const QImage shot = view->grabFramebuffer();
    EXPECT_LE(colourDistance(shot.pixelColor(shot.width() / 2, shot.height() / 2), kBackground), 6);

    // Destroyed before TearDown reads the messages, so a complaint from the destructor fails the
    // test.
    view.reset();
}

TEST_F(VtkViewTest, RenderBeforeFirstShowAndAfterFinalizeIsHarmless) {
    auto view = std::make_unique<VtkView>();
    QSignalSpy initialized(view.get(), &VtkView::initialized);
    view->setBackground(kBackground);
    m_sphere = addSphere(*view);
    // The view is never shown here, so these calls run without a window on screen. They must
    // neither fail nor emit initialized, even when repeated.
    view->render();
    view->initialize();
    view->initialize();
    view->setOrientationWidgetEnabled(true);
    view->render();
    view->finalize();
    view->render();
    EXPECT_TRUE(view->isFinalized());
    EXPECT_EQ(initialized.count(), 0);
    view.reset();
}

// Has no checks of its own: TearDown fails the test if destroying the view without finalize makes
// VTK or the view complain.
TEST_F(VtkViewTest, DestroyingAShownViewFinalizesIt) {
    auto view = shownSphereView();
    view->setOrientationWidgetEnabled(true);
    drag(view.get(), centre(*view), centre(*view) + QPoint(30, 30));
    view->grabFramebuffer();
    view.reset();
}

TEST_F(VtkViewTest, MovingToAnotherWindowSetsVtkUpInTheNewContext) {
    QWidget first;
    first.resize(kViewSize);
    auto* layout = new QVBoxLayout(&first);
    // A plain pointer, because addWidget gives the view to the layout's window. It passes to the
    // second window below, which then deletes it.
    auto* view = new VtkView;
    QSignalSpy initialized(view, &VtkView::initialized);
    view->setBackground(kBackground);
    m_sphere = addSphere(*view);
    layout->addWidget(view);
    showAndWait(first);
    // Draws in the first window, so the scene has been set up in that context before the move.
    view->grabFramebuffer();

    QWidget second;
    second.resize(kViewSize);
    (new QVBoxLayout(&second))->addWidget(view);
    showAndWait(second);
    first.hide();
    const QImage shot = view->grabFramebuffer();
    saveArtifact(shot, "vtk_view_reparented.png");
    EXPECT_GT(colourDistance(shot.pixelColor(shot.width() / 2, shot.height() / 2), kBackground), 150);
    // Still one signal: setting up again in the new window is not announced a second time.
    EXPECT_EQ(initialized.count(), 1);
}

}  // namespace
