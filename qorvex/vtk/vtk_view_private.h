/*
 * Holds the state that the VtkView sources share: the VTK pipeline objects, the observers
 * registered on them, the life-cycle flags and the input state carried from one event to the next.
 * The input handlers test finalized before they touch the interactor.
 */
#pragma once
// Internals shared by the VtkView sources; not installed, not for other targets.

#include "qorvex/core/guard.h"
#include "qorvex/vtk/vtk_view.h"

#include <vtkCameraOrientationRepresentation.h>
#include <vtkCameraOrientationWidget.h>
#include <vtkCellPicker.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkGenericRenderWindowInteractor.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkNew.h>
#include <vtkRenderer.h>

#include <QLoggingCategory>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcVtkView)

namespace qorvex::vtk {

// Members are destroyed in reverse order, so the references to the picker, widget, style,
// interactor and renderer are released before the one to the window.
struct VtkView::Private {
    explicit Private(VtkView* view) : q(view) {}

    VtkView* q;
    vtkNew<vtkGenericOpenGLRenderWindow> window;
    vtkNew<vtkRenderer> renderer;
    vtkNew<vtkGenericRenderWindowInteractor> interactor;
    vtkNew<vtkInteractorStyleTrackballCamera> style;
    vtkNew<vtkCameraOrientationWidget> orientation;
    vtkNew<vtkCellPicker> picker;

    // Keeps what RemoveObserver() needs; the subject is a plain pointer and is not kept alive by
    // it.
    struct Observer {
        vtkObject* subject;
        unsigned long tag;
    };
    std::vector<Observer> observers;

    bool interactorReady = false;
    bool glReady = false;        // VTK's OpenGL state set up in the current context
    bool announced = false;      // initialized() emitted
    bool finalized = false;
    // Set by a left press and emptied by the next left release.
    std::optional<QPoint> leftPressDevicePos;
    // Angle delta not yet sent as steps; between wheel events it stays within -119 to 119.
    int wheelRemainder = 0;

    // VTK callbacks (vtkObject::AddObserver member form).
    void onMakeCurrent(vtkObject*, unsigned long, void*);
    void onIsCurrent(vtkObject*, unsigned long, void* callData);
    void onRenderRequest(vtkObject*, unsigned long, void*);
    void onCursorChanged(vtkObject*, unsigned long, void* callData);

    // VTK keeps a plain pointer to this object, so observers must be removed before it is
    // destroyed.
    template <class Subject, class Method>
    void observe(Subject* subject, unsigned long event, Method method) {
        observers.push_back({subject, subject->AddObserver(event, this, method)});
    }
    void removeObservers();
};

}  // namespace qorvex::vtk
