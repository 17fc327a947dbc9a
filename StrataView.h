#pragma once
// StrataView: the tool window. A composition root: it builds the form, the
// store of the window's data (window/ScanStore.h) and the parts that own the
// form's widgets and their behaviour (window/: loading, drops, view
// transforms, workspace exchange, saving, frames and status, scan geometry),
// wires them, and hosts the segmentation panel, which sees the window only as
// a PanelHost.

#include "StrataPanel/StrataPanelBase.h"
#include "window/FileKinds.h"
#include "model/ScanState.h"

#include "qorvex/core/guard.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class DataSaving;
class QAbstractButton;
class QIcon;
class Drops;
class FolderMemory;
class FrameBrowser;
class PanelHost;
class ScanGeometry;
class ScanStore;
class StatusReadouts;
class Ui_StrataView;
class ViewTransforms;
class VolumeLoading;
class WorkspaceExchange;
namespace qorvex::sdk {
class AppContext;
}

#ifdef STRATAVIEW_WITH_VTK
inline constexpr bool VTK_AVAILABLE = true;
#else
inline constexpr bool VTK_AVAILABLE = false;
#endif

// Logs the two warnings of a failed VTK probe; true when VTK is usable.
bool probeVtk(bool available, const QString& failure);
// Gives a browse button beside a path field its folder icon, or a visible
// "..." when there is no icon.
void showBrowseIcon(QAbstractButton* button, const QIcon& icon);

class StrataView : public QMainWindow {
    Q_OBJECT
public:
    explicit StrataView(QWidget* parentWindow = nullptr, qorvex::sdk::AppContext* app_context = nullptr,
                        QString theme = QStringLiteral("dark"));
    ~StrataView() override;

    // The window built from named options, as the extension entry forwards
    // them: "theme" (a text) is the only one accepted; anything else throws
    // std::invalid_argument and builds no window.
    static StrataView* create(QWidget* parentWindow, qorvex::sdk::AppContext* app_context, const QVariantMap& options);

    // Replaces the segmentation panel a window hosts (tests install stand-ins);
    // without a factory the window hosts the real StrataPanel. Process-wide.
    using PanelFactory =
        std::function<StrataPanelBase*(StrataView* window, qorvex::sdk::AppContext* context, const QString& theme)>;
    static void setPanelFactory(PanelFactory factory);
    static QIcon getIcon(const QString& iconName);

    // ---- what the window was made with, its form and its parts
    qorvex::sdk::AppContext* app_context() const;
    QWidget* parentWindow() const { return m_parentWindow; }
    const QString& theme() const { return m_theme; }
    Ui_StrataView* ui() const { return m_ui.get(); }
    ScanStore& store() const { return *m_store; }
    const ScanState& scan() const;
    StrataPanelBase* strataPanel() const { return m_panel; }
    VolumeLoading& loading() const { return *m_loading; }
    Drops& drops() const { return *m_drops; }
    ViewTransforms& transforms() const { return *m_transforms; }
    WorkspaceExchange& workspace() const { return *m_workspace; }
    DataSaving& saving() const { return *m_saving; }
    FrameBrowser& frames() const { return *m_frames; }
    StatusReadouts& readouts() const { return *m_readouts; }
    ScanGeometry& scanGeometry() const { return *m_geometry; }
    FolderMemory& folders() const { return *m_folders; }

    // ---- panel hosting and life cycle
    using TabInitializers = std::vector<std::pair<QString, std::function<void(int)>>>;
    const std::optional<TabInitializers>& tab_initializers() const { return m_tabInitializers; }
    int current_tab_index() const { return m_currentTabIndex; }
    void initialize_tabs();
    void add_next_tab();
    void add_strata_panel_tab(int idx);
    // Shows the panel's controls and redraws the panel.
    void onTabChanged(bool autoRange = false, bool roi_update = false);
    void on_changedOCTAVisibility();
    // Every box, field and read-out back to an empty window's, the data
    // emptied (with `clear_file_paths`, the paths and names too).
    void _reset_for_new_data(bool clear_file_paths = false);
    // Replaces the panel with a new one over an emptied window.
    void cleanup();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setupUI();
    void buildParts();
    // The guard of the deferred panel creation: logs and shows
    // "Segmentation panel could not be created: <what>".
    qorvex::Guard panelCreationGuard();

    QPointer<qorvex::sdk::AppContext> m_appContext;
    QPointer<QWidget> m_parentWindow;
    QString m_theme;
    std::unique_ptr<Ui_StrataView> m_ui;
    std::unique_ptr<FolderMemory> m_folders;
    // Children of the window, built in this order by buildParts().
    ScanStore* m_store = nullptr;
    StatusReadouts* m_readouts = nullptr;
    FrameBrowser* m_frames = nullptr;
    ScanGeometry* m_geometry = nullptr;
    ViewTransforms* m_transforms = nullptr;
    WorkspaceExchange* m_workspace = nullptr;
    VolumeLoading* m_loading = nullptr;
    DataSaving* m_saving = nullptr;
    Drops* m_drops = nullptr;
    QPointer<StrataPanelBase> m_panel;
    std::optional<TabInitializers> m_tabInitializers;
    int m_currentTabIndex = 0;
};

// The main window as its segmentation panel sees it.
std::shared_ptr<PanelHost> makePanelHost(StrataView* window);
// The real segmentation panel for `window`.
StrataPanelBase* makeDefaultPanel(StrataView* window, qorvex::sdk::AppContext* context, const QString& theme);
