#pragma once
// StrataView: the tool window. It owns every loaded volume and curve set for
// its lifetime, hosts the segmentation panel, derives the displayed volumes
// through the view transforms and exchanges data with the host workspace.
// One source file per concern: StrataView_setup.cpp, _settings, _status,
// _panel, _transform, _frames, _workspace, _saving, _loading, _drop (with
// _dropvalues and _dropresult).

#include "ResolutionHelper/ResolutionHost.h"
#include "StrataPanel/StrataPanelBase.h"
#include "StrataViewSettings.h"
#include "StatusTimeouts.h"
#include "UpdateUIItems.h"
#include "model/ScanState.h"

#include "qorvex/core/curveset.h"
#include "qorvex/core/guard.h"
#include "qorvex/core/ndarray.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QComboBox;
class QDragEnterEvent;
class QLineEdit;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QProgressDialog;
class QTimer;
class Ui_StrataView;
struct LoaderSettings;

namespace qorvex {
struct Bundle;
class Value;
}
namespace qorvex::workers {
class Job;
struct JobFailure;
}
namespace strataview::loading {
struct LoaderEntry;
struct GroupData;
struct LoadJob;
struct LoadContext;
struct LoadResult;
enum class LoadKind;
}
namespace qorvex::sdk {
class AppContext;
class WorkspaceManager;
}

// File-name suffixes of the host's image bundles; the first is the default.
inline const QStringList QVDIMAGE_EXTENSIONS{".qvdimage", ".qvdimg", ".qi"};
inline const QString QVDIMAGE_FILE_FILTER = QStringLiteral("QvdImage Files (*.qvdimage *.qvdimg *.qi)");
inline const QString SAVE_FILE_FILTER =
    QStringLiteral("QVD Files (*.qvd);;MAT Files (*.mat);;") + QVDIMAGE_FILE_FILTER + QStringLiteral(";;All Files (*)");
// This extension's key in the last-folder store and the writer id of its bundles.
inline const QString APP_ID = QStringLiteral("qorvex-ext-strataview");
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

class StrataView : public QMainWindow, public ResolutionHost {
    Q_OBJECT
public:
    using ArrayPtr = qorvex::ArrayPtr;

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

    static const QStringList _VOLUME_FILE_EXTENSIONS;
    static const QStringList _MAT_DROP_VARIABLES;
    static const std::vector<std::pair<QString, QString>> _LOADER_SETTINGS_KEYS;

    // ---- the data: volumes, curves, flattening, view, resolutions --------
    // One value (model/ScanState.h), read through scan() and changed only by
    // swapping in a whole new state that an install built beside it.
    const ScanState& scan() const { return m_scan; }
    // Makes `next` the window's state; the generation moves on.
    void installScan(ScanState next);

    // ---- the rest of the window's state (in construction order) --------
    QPointer<qorvex::sdk::AppContext> app_context;
    QPointer<QWidget> parentWindow;
    QString theme;
    std::optional<std::vector<std::pair<QString, std::function<void(int)>>>> tab_initializers;
    int current_tab_index = 0;
    QString last_opened_dir;
    QString oct_file_filters = defaultDataPairs().oct_file_filters;
    QString octa_file_filters = defaultDataPairs().octa_file_filters;
    QString seg_file_filters = defaultDataPairs().seg_file_filters;
    std::vector<std::pair<QString, QString>> data_extension_pairs = defaultDataPairs().data_extension_pairs;
    QStringList oct_file_extensions = defaultDataPairs().oct_file_extensions;
    QStringList octa_file_extensions = defaultDataPairs().octa_file_extensions;
    QStringList seg_file_extensions = defaultDataPairs().seg_file_extensions;
    std::shared_ptr<LoaderSettings> data_loader_settings;
    std::unique_ptr<Ui_StrataView> ui;
    QLabel* status_data_shape = nullptr;
    QLabel* status_data_dtype = nullptr;
    QLabel* status_mouse_pos = nullptr;
    QLabel* status_pixel_value_pos = nullptr;
    QPointer<StrataPanelBase> strataPanel;
    bool _drag_active = false;
    bool _frame_browse_pending = false;
    bool _frame_browse_ctrl_active = false;
    // The load in flight (none when none runs), its progress dialog and context.
    QPointer<qorvex::workers::Job> _volume_load_worker;
    QPointer<QProgressDialog> _volume_load_progress;
    std::shared_ptr<strataview::loading::LoadContext> _volume_load_ctx;
    // The running load handed an early volume to the panel's plots.
    bool _volume_load_previewed = false;
    // The running flattening (onTransform_changed), none when none runs.
    QPointer<qorvex::workers::Job> _flatten_job;
    // The running image-bundle save (on_saveData), none when none runs.
    QPointer<qorvex::workers::Job> _save_job;
    // Added by setupUI and by the panel.
    QTimer* _frame_browse_timer = nullptr;
    std::array<QLabel*, 4> _status_labels{};
    // Where Ctrl-browsing reads the keyboard modifiers (tests replace it).
    std::function<Qt::KeyboardModifiers()> keyboardModifiers = &QGuiApplication::keyboardModifiers;

    // ---- set-up, panel hosting, life cycle -----------------------------
    void setupUI();
    void initialize_tabs();
    void add_next_tab();
    void add_strata_panel_tab(int idx);
    void _reset_for_new_data(bool clear_file_paths = false);
    void cleanup();
    void updateResolution(const std::array<PyNumber, 3>& resolution, const std::array<PyNumber, 2>& scan_size) override;
    PyNumber scanWidthMm() const override { return m_scan.scan_width_mm; }
    PyNumber scanHeightMm() const override { return m_scan.scan_height_mm; }
    PyNumber resolutionWidth() const override { return m_scan.resolution_width; }
    PyNumber resolutionHeight() const override { return m_scan.resolution_height; }
    PyNumber resolutionDepth() const override { return m_scan.resolution_depth; }
    qorvex::ArrayPtr octVolume() const override { return m_scan.oct_data; }
    bool _confirm_octa_size_with_oct();
    void _update_datasource_dropdown();
    QProgressDialog* _create_progress_dialog(const QString& title, const QString& text, int max_value = 100,
                                             bool cancelable = false, std::function<void()> cancel_callback = {});
    void _update_progress_dialog(QProgressDialog* msg, int value, const std::optional<QString>& text = std::nullopt);
    void onTransform_changed();
    std::pair<int, int> _calculate_roi_safe(const ArrayPtr& volume_data);
    QLabel* _make_status_label(int min_width, const QString& tooltip);
    QLabel* _make_status_separator();
    void _update_data_status_bar();
    void _scheduleBrowseRefresh();
    bool _isCtrlBrowseActive() const;
    void _refreshFrameViews(bool browse_mode = false);
    void _finishFrameBrowse(bool full_refresh = true);
    void _onFrameBrowseTick();
    void _remember_dir(const QString& path);
    QString _dialog_dir() const;
    // The loaded volumes (as loaded) and the active curve set as an image
    // bundle; throws "no data to save" when there is nothing to put in.
    std::shared_ptr<const qorvex::Bundle> _data_bundle() const;
    // Writes _data_bundle() to `path` in a background job; the status bar
    // tells how it ended.
    void saveBundle(const QString& path);
    // The extension the save dialog's choice gets when it has none of ours.
    static QString withSaveSuffix(const QString& path, const QString& selectedFilter);
    static QString _ui_flip_text(const QString& flip);
    static QIcon getIcon(const QString& iconName);

    // ---- loading (volume loads, partner files, loader settings) --------
    void _on_OCTFile_changed();
    void _on_Load_Settings();
    // The loader settings entry of data kind "oct", "octa" or "seg"; none
    // without settings or for another kind.
    std::optional<strataview::loading::LoaderEntry> _loader_settings_entry(const QString& kind) const;
    void _on_OCTData_changed();
    void _on_OCTAData_changed();
    void _on_SegData_changed();
    // Runs `jobs` in the background behind a cancellable progress dialog;
    // refused while another load runs. The result is installed whole, or
    // not at all: a cancelled or failed load leaves the window as it was.
    // False (and nothing started) when another load runs.
    bool _start_volume_load(std::vector<strataview::loading::LoadJob> jobs,
                            const strataview::loading::LoadContext& ctx);
    void _cancel_volume_load();
    void _apply_loadData_result(strataview::loading::LoadResult result, const strataview::loading::LoadContext& ctx);

    // ---- drag and drop --------------------------------------------------
    bool eventFilter(QObject* watched, QEvent* event) override;
    void on_OCTFile_dragEnterEvent(QDragEnterEvent* event);
    void on_OCTFile_dragLeaveEvent(QDragLeaveEvent* event);
    void on_OCTFile_dropEvent(QDropEvent* event);
    void on_OCTAFile_dragEnterEvent(QDragEnterEvent* event);
    void on_OCTAFile_dragLeaveEvent(QDragLeaveEvent* event);
    void on_OCTAFile_dropEvent(QDropEvent* event);
    void on_SegFile_dragEnterEvent(QDragEnterEvent* event);
    void on_SegFile_dragLeaveEvent(QDragLeaveEvent* event);
    void on_SegFile_dropEvent(QDropEvent* event);
    void on_loadData_dragEnterEvent(QDragEnterEvent* event);
    void on_loadData_dragLeaveEvent(QDragLeaveEvent* event);
    void on_loadData_dropEvent(QDropEvent* event);

    // ---- dropped files: paths, typing, loading (StrataView_drop.cpp) ----
    static QStringList _urls_to_local_paths(const QMimeData* mime_data);
    static QString _extract_dropped_path(const QMimeData* mime_data);
    std::optional<QString> _categorize_dropped_file(const QString& file_path) const;
    static std::optional<QString> _generic_file_data_type(const QString& file_path);
    static bool _is_volume_capable_file(const QString& file_path);
    // "oct", "octa", "seg", or none when the user cancelled the question.
    std::optional<QString> _resolve_dropped_file_type(const QString& file_path);
    std::optional<QString> _prompt_volume_load_type(const QString& source_name, const QString& suggested = {},
                                                    const QString& reason = {});
    // Starts the background load of one dropped file ("oct", "octa", "seg");
    // false when it was refused (another load runs, or the file may not be
    // read) or the type is unknown. Refused before anything changes.
    bool load_droped_file(const QString& file_path, const QString& file_type);
    // The same for data already at hand ("group"); an OCT item that is read
    // replaces everything loaded (the window is reset when it is installed).
    bool load_droped_file(const QString& file_path, const strataview::loading::GroupData& group_data);
    void _load_file_as_type(const QString& file_path, const QString& data_type);
    void load_dropped_volume_files(const QStringList& volume_files, const QString& data_type = QStringLiteral("OCT"));
    void load_dropped_seg_files(const QStringList& seg_files);
    // The files of a dropped folder; a scan stopped by its limits is noted
    // as not loaded, with the limit.
    QStringList _scan_directory_for_files(const QString& directory);
    void loadDataFromFolder(const QString& folderPath);
    void _load_dropped_qvd_mat_file(const QString& file_path);

    // ---- dropped values (StrataView_dropvalues.cpp) ----------------------
    void _on_qvd_mat_drop_finished(const strataview::loading::LoadResult& result,
                                   const strataview::loading::LoadContext& ctx);
    bool _prompt_dropped_value_data_type(const QString& source_name, const qorvex::Value& value,
                                         const QString& file_path = {}, const QString& workspace_var_name = {});
    void _ask_qvd_mat_data_type(const QString& file_path, const qorvex::Value& value);
    // False when the volume was not installed (the user kept the OCT, or the
    // data changed while the question was open).
    bool _load_dropped_workspace_volume(const qorvex::Value& volume, const QString& var_name, const QString& data_kind);
    bool _load_strata_from_array(const qorvex::Value& array, const QString& source_name, const QString& file_path = {},
                                 const QString& workspace_var_name = {});
    void _select_qvd_mat_field(const QString& file_path, const QString& ext);
    void _load_qvd_mat_value(const QString& file_path, const qorvex::Value& value, const QString& data_type);
    static qorvex::Value _unwrap_qvd_mat_value(const qorvex::Value& value);
    void _load_dropped_bundle(const QString& file_path);
    void _load_foreign_bundle(const QString& file_path, const std::shared_ptr<const qorvex::Bundle>& bundle);

    // ---- drop load results (StrataView_dropresult.cpp) -------------------
    void _apply_drop_load_result(strataview::loading::LoadResult result, const strataview::loading::LoadContext& ctx);
    // Validates, stores and activates a curve set; false (nothing changed)
    // when it is no usable curve set or does not fit the loaded volume.
    bool _apply_curve_to_state(const qorvex::Value& curve_data, const QString& source_name);

public slots:
    void onROIChanged();
    void updateResolutionDlg();
    void on_changedOCTAVisibility();
    // `knownRoi`: the region already worked out for the current OCT volume
    // (by its load job); without one it is computed here.
    void onAutoROI(const std::optional<std::pair<int, int>>& knownRoi = std::nullopt);
    void onTabChanged(bool autoRange = false, bool roi_update = false);
    void onFrameIdx_changed();
    void on_octNameChanged();
    void on_octaNameChanged();
    void on_segNameChanged();
    void on_transferData(const QString& data_type);
    void on_saveData();
    void onPermute_changed(const QString& state);
    void onFlip_changed(const QString& state);
    void loadData();
    void on_openFileDialog(const QString& fileType);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The reader of a file of `kind` for a load job.
    strataview::loading::LoadJob loadJobFor(strataview::loading::LoadKind kind, const QString& path) const;
    void _on_volume_load_partial(strataview::loading::LoadKind kind, const qorvex::ArrayPtr& volume);
    void _on_volume_load_finished(strataview::loading::LoadResult result);
    void _on_volume_load_failed(const qorvex::workers::JobFailure& failure);
    // Drops the load's worker, closes its dialog (with `text`) and hands back its context.
    std::shared_ptr<strataview::loading::LoadContext> endVolumeLoad(const std::optional<QString>& text = std::nullopt);
    // A drop load that ended without an install puts the path fields back.
    void restoreDropPaths(const std::shared_ptr<strataview::loading::LoadContext>& ctx);
    // Asks which of an OCT and an OCTA of different shapes stays; true: the OCTA.
    bool askOctaSizeMismatch(const ArrayPtr& oct, const ArrayPtr& octa);
    void installWorkspaceVolume(QComboBox* box, bool octa);
    struct WorkspaceSource {
        qorvex::ValueDict data;
        qorvex::sdk::WorkspaceManager* component = nullptr;
    };
    // The workspace: the context's workspace manager (an empty one when the
    // context has none), else the host window's, else an empty one.
    WorkspaceSource workspaceSource() const;
    void sanitiseName(QLineEdit* field, const QString& defaultName);
    QString defaultSaveName() const;
    // The guard of the deferred panel creation: logs and shows
    // "Segmentation panel could not be created: <what>".
    qorvex::Guard panelCreationGuard();
    // Puts the transform boxes back to the view of the current volumes.
    void showScanView();
    // Flattens the loaded volumes with `method` in a background job, then
    // shows `view` flattened; a failure puts the boxes back.
    void startFlattening(const QString& method, const qorvex::ViewTransform& view);
    // Logs a failed flattening, puts the boxes back and shows "Error: <what>".
    qorvex::Guard flattenGuard();
    // The view-dependent widgets after a new view was swapped in; `knownRoi`
    // as for onAutoROI.
    void finishViewChange(const std::optional<std::pair<int, int>>& knownRoi = std::nullopt);
    void connectFirstBatch();
    void connectSecondBatch();
    void buildStatusReadouts();
    void loadSettingsFile();

    // ---- drag and drop bookkeeping
    // The dropped files a window drop could not load, with why; set only
    // while the window's drop handler runs.
    std::optional<std::vector<std::pair<QString, QString>>> m_dropNotLoaded;
    // The path fields' texts before a dropped file was written into them;
    // the fields get them back when the drop installs nothing.
    struct PathTexts {
        QString oct, octa, seg;
    };
    std::optional<PathTexts> m_pathsBeforeDrop;
    PathTexts pathTexts() const;
    void restorePathTexts(const strataview::loading::LoadContext& ctx);
    // Records (or, outside a window drop, shows) a dropped file not loaded.
    void noteDropNotLoaded(const QString& path, const QString& reason);
    // Refuses a drop load while another load runs (recorded as not loaded).
    bool dropLoadRefused(const QString& path);
    void routeDroppedFile(const QString& path, QStringList& oct, QStringList& octa, QStringList& seg, bool& handled);
    void dropPaths(QDropEvent* event, const QStringList& paths);
    void dropWorkspaceVariable(QDropEvent* event);
    // `reset`: the install starts from an empty window (a new OCT volume).
    bool startDropJob(strataview::loading::LoadJob job, const QString& file_path, const QString& file_type, bool reset);
    void applyDropTail(bool askResolution);
    // After an install that leaves an OCTA volume without OCT: the frame
    // count and the frame and depth-ROI limits become the OCTA's (a view
    // change alone leaves them).
    void showLimitsOfOctaAlone();

    ScanState m_scan;
    int m_sanitisingDepth = 0;
};

// ---- panel hosting (StrataView_panelhost.cpp)
class PanelHost;
// The main window as its segmentation panel sees it.
std::shared_ptr<PanelHost> makePanelHost(StrataView* window);
// The real segmentation panel for `window`.
StrataPanelBase* makeDefaultPanel(StrataView* window, qorvex::sdk::AppContext* context, const QString& theme);
