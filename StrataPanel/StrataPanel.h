#pragma once
// StrataPanel: the segmentation panel the main window hosts. It builds the
// panel form and the side control form, makes the components that own the
// views and controls, wires them, and carries out the redraws the window
// and the components ask for:
//   BFrameViews       B-frame A and B, their colour bars, B-frame B's type, boundary edits
//   EnfaceView        the en-face view: modes, slabs, levels, indicator, interpolation marks
//   SurfaceView       the 3-D surface view: meshes, camera, lighting, picking
//   BoundaryControls  the boundary rows and the curve corrector
//   AiRun             the AI segmentation run and the key-frame interpolation
//   ViewDocks         the dock area of the four views
//
// The panel reaches its main window only through PanelHost. It never outlives
// its worker threads: a closing or destroyed panel disconnects them, asks them
// to stop, waits a bounded time and lets a thread still running delete itself.

#include "StrataPanel/AiRun.h"
#include "StrataPanel/BFrameViews.h"
#include "StrataPanel/BoundaryControls.h"
#include "StrataPanel/EnfaceView.h"
#include "StrataPanel/PanelHost.h"
#include "StrataPanel/StrataPanelBase.h"
#include "StrataPanel/SurfaceView.h"
#include "StrataPanel/ViewDocks.h"
#include "UpdateUIItems.h"

#include "qorvex/core/ndarray.h"
#include "qorvex/sdk/event_bus.h"

#include <QIcon>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Ui_StrataPanel;
class Ui_StrataSideControlPanel;
namespace qorvex::sdk {
class AppContext;
}

class StrataPanel : public StrataPanelBase {
    Q_OBJECT
public:
    // Builds the whole panel. The theme comes from the context's theme
    // manager when there is one, else from `theme`. Throws what a failing
    // step throws (the main window reports it).
    explicit StrataPanel(std::shared_ptr<PanelHost> parentWindow, qorvex::sdk::AppContext* app_context = nullptr,
                         QString theme = QStringLiteral("dark"));
    ~StrataPanel() override;

    // ---- what the main window calls (StrataPanelBase)
    QWidget* controlWidget() const override { return StrataCtrlPanelWidget; }
    void onTabChanged(bool autoRange = false, bool roi_update = false) override;
    void reset_state() override;
    void closePanel(QCloseEvent* event) override { closeEvent(event); }
    void _refreshGUI(const UpdateUIItems& updateItems, bool browse_mode = false) override;
    void request_bframe_refresh(const UpdateUIItems& updateItems, bool browse_mode = false) override;
    void _refreshBrowseFrame() override;
    void _ensureVolumeDataOnPlots(const qorvex::ArrayPtr& oct_data) override;

    // ---- the forms and the components
    Ui_StrataPanel& form() const { return *ui; }
    Ui_StrataSideControlPanel& sideForm() const { return *controlPanel; }
    BoundaryControls& boundaries() const { return *m_boundaries; }
    BFrameViews& bframes() const { return *m_bframes; }
    EnfaceView& enface() const { return *m_enface; }
    SurfaceView& surfaces() const { return *m_surfaces; }
    AiRun& aiRun() const { return *m_ai; }
    ViewDocks& docks() const { return *m_docks; }
    QString theme;  // "dark" or "light"

    // A new icon for one of the panel's icon names, or none.
    static std::optional<QIcon> getIcon(const QString& iconName);

    // ---- test seams
    // Sees every redraw request before it is carried out: `kind` is
    // "_refreshGUI" or "request_bframe_refresh".
    using RedrawObserver = std::function<void(const QString& kind, const UpdateUIItems& items, bool browse_mode)>;
    void setRedrawObserver(RedrawObserver observer) { m_redrawObserver = std::move(observer); }
    // How long closing waits for a running B-frame worker (2500 ms).
    int closeWaitMs() const { return m_closeWaitMs; }
    void setCloseWaitMs(int ms) { m_closeWaitMs = ms; }
    // How long tearing the panel down waits for each worker before leaving it
    // to delete itself when it ends.
    int teardownWaitMs() const { return m_teardownWaitMs; }
    void setTeardownWaitMs(int ms) { m_teardownWaitMs = ms; }
    qorvex::sdk::SubscriptionToken themeSubscription() const { return m_themeSubscription; }

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUI();
    void makeComponents();
    void wireComponents();
    void subscribeTheme();
    void installFrameKeys();
    // Disconnects the workers from the panel, asks them to stop and waits up
    // to teardownWaitMs() each; a thread still running deletes itself later.
    void releaseWorkers();
    void notifyRedraw(const QString& kind, const UpdateUIItems& items, bool browse_mode) const;
    void _on_theme_changed(const qorvex::ValueDict& event_data);
    // Moves the main window's frame as the release of `key` asks (arrow
    // keys; any other key does nothing).
    void _step_frame_for_key(int key);
    // The en-face indicator moved the frame and, in the slow view, the cut.
    void onCutPicked(double frame, std::optional<int> slowIndex);
    void _apply_3d_pick_to_frames(double world_x, double world_y);

    std::shared_ptr<PanelHost> parentWindow;
    QPointer<qorvex::sdk::AppContext> app_context;
    std::unique_ptr<Ui_StrataPanel> ui;
    std::unique_ptr<Ui_StrataSideControlPanel> controlPanel;
    QPointer<QWidget> StrataCtrlPanelWidget;
    QPointer<BoundaryControls> m_boundaries;
    QPointer<BFrameViews> m_bframes;
    QPointer<EnfaceView> m_enface;
    std::unique_ptr<SurfaceView> m_surfaces;
    QPointer<AiRun> m_ai;
    QPointer<ViewDocks> m_docks;
    qorvex::sdk::SubscriptionToken m_themeSubscription = 0;
    RedrawObserver m_redrawObserver;
    int m_closeWaitMs = 2500;
    int m_teardownWaitMs = 2500;
};
