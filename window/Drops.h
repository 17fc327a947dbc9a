#pragma once
// Drag and drop: files, folders and workspace variables dropped on the window
// or on the Load Data button are typed (asking when the name does not tell)
// and routed into loads; dropped values (a qvd or mat file's payload, a
// workspace variable, an image bundle's field) are installed as OCT, OCTA,
// segmentation or label volume. What could not be loaded is told file by file.

#include "window/VolumeLoading.h"

#include "qorvex/core/ndarray.h"

#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class FolderMemory;
class FrameBrowser;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QStatusBar;
class ScanGeometry;
class ScanStore;
struct ScanState;
class StatusReadouts;
class ViewTransforms;
class WorkspaceExchange;
namespace qorvex {
struct Bundle;
class Value;
}
namespace strataview::loading {
struct GroupData;
struct LoadJob;
struct LoadContext;
struct LoadResult;
}

class Drops final : public QObject {
    Q_OBJECT
public:
    static const QStringList _MAT_DROP_VARIABLES;
    static const QStringList _VOLUME_FILE_EXTENSIONS;

    struct Parts {
        ScanStore& store;
        VolumeLoading& loading;
        WorkspaceExchange& workspace;
        ViewTransforms& transforms;
        FrameBrowser& frames;
        StatusReadouts& readouts;
        ScanGeometry& geometry;
        FolderMemory& folders;
        std::function<void()> resetForNewData;
    };
    // Takes the drops of `window` and of its central widget; `window`
    // parents the dialogs.
    Drops(Parts parts, QWidget* central, QStatusBar* status, QWidget* window);

    void dragEnterEvent(QDragEnterEvent* event);
    void dragMoveEvent(QDragMoveEvent* event);
    void dragLeaveEvent(QDragLeaveEvent* event);
    void dropEvent(QDropEvent* event);
    // A file dropped on the Load Data button.
    void on_loadData_dropEvent(QDropEvent* event);
    // True while a drag over the window may be dropped.
    bool dragActive() const { return m_dragActive; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ---- dropped files: paths, typing, loading (Drops.cpp)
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
    // `note`: what of the file was left out already, told with the outcome.
    bool load_droped_file(const QString& file_path, const strataview::loading::GroupData& group_data,
                          const QString& note = {});
    void _load_file_as_type(const QString& file_path, const QString& data_type);
    // A dropped file read as a curve file (a segmentation).
    void _load_dropped_curve_file(const QString& file_path);
    // Runs `read` on a background load (with the progress dialog of any
    // load) and hands what it read to `then` on this thread once it is done:
    // no drop reads a file on this thread. A read that throws is told as the
    // file not loaded, and so is a load refused because another one runs
    // (false then).
    bool readThen(const QString& file_path, std::function<qorvex::Value()> read, std::function<void(const qorvex::Value&)> then);
    void load_dropped_volume_files(const QStringList& volume_files, const QString& data_type = QStringLiteral("OCT"));
    void load_dropped_seg_files(const QStringList& seg_files);
    // The files of a dropped folder; a scan stopped by its limits is noted
    // as not loaded, with the limit.
    QStringList _scan_directory_for_files(const QString& directory);
    // Logs the folder; nothing is loaded from it.
    void loadDataFromFolder(const QString& folderPath);
    void _load_dropped_qvd_mat_file(const QString& file_path);
    // Records (or, outside a window drop, shows) a dropped file not loaded.
    void noteDropNotLoaded(const QString& path, const QString& reason);
    // Refuses a drop load while another load runs (recorded as not loaded).
    bool dropLoadRefused(const QString& path);
    // The loads of one window drop, one step per file or list of files.
    using DropSteps = std::deque<std::function<void()>>;
    void routeDroppedFile(const QString& path, QStringList& oct, QStringList& octa, QStringList& seg, DropSteps& steps);
    // Runs the drop's steps in order until one starts a load; the next runs
    // once that load (and any load its result starts) has ended.
    void runDropSteps();
    // The steps after a load of the drop ended; what they could not load is told.
    void continueDropSteps();
    void dropPaths(QDropEvent* event, const QStringList& paths);
    void dropWorkspaceVariable(QDropEvent* event);
    // `reset`: the install starts from an empty window (a new OCT volume).
    bool startDropJob(strataview::loading::LoadJob job, const QString& file_path, const QString& file_type, bool reset,
                      const QString& note = {});

    // ---- dropped values (Drops_values.cpp)
    void _on_qvd_mat_drop_finished(const strataview::loading::LoadResult& result,
                                   const strataview::loading::LoadContext& ctx);
    bool _prompt_dropped_value_data_type(const QString& source_name, const qorvex::Value& value,
                                         const QString& file_path = {}, const QString& workspace_var_name = {});
    void _ask_qvd_mat_data_type(const QString& file_path, const qorvex::Value& value);
    // False when the volume was not installed (the user kept the OCT, or the
    // data changed while the question was open).
    bool _load_dropped_workspace_volume(const qorvex::Value& volume, const QString& var_name, const QString& data_kind);
    // A value that cannot be loaded: a dropped file's `reason` goes to the
    // status bar with the file's name, a workspace variable's `text` into a
    // box titled `title`.
    void refuseValue(const QString& file_path, const QString& title, const QString& text, const QString& reason);
    bool _load_strata_from_array(const qorvex::Value& array, const QString& source_name, const QString& file_path = {},
                                 const QString& workspace_var_name = {});
    void _select_qvd_mat_field(const QString& file_path, const QString& ext);
    // The field choice of a dropped file's content `data`, read already.
    void _choose_qvd_mat_field(const QString& file_path, bool qvd, const qorvex::Value& data);
    void _load_qvd_mat_value(const QString& file_path, const qorvex::Value& value, const QString& data_type);
    static qorvex::Value _unwrap_qvd_mat_value(const qorvex::Value& value);
    void _load_dropped_bundle(const QString& file_path);
    void _load_foreign_bundle(const QString& file_path, const std::shared_ptr<const qorvex::Bundle>& bundle);

    // ---- drop load results (Drops_results.cpp)
    // The install of a finished drop load, by its mode.
    void installDropResult(strataview::loading::LoadResult result, const strataview::loading::LoadContext& ctx);
    void _apply_drop_load_result(strataview::loading::LoadResult result, const strataview::loading::LoadContext& ctx);
    // Validates, stores and activates a curve set; false (nothing changed)
    // when it is no usable curve set or does not fit the loaded volume.
    bool _apply_curve_to_state(const qorvex::Value& curve_data, const QString& source_name);
    void applyDropTail(bool askResolution);
    const ScanState& scan() const;

    Parts m_parts;
    QWidget* m_central;
    QStatusBar* m_status;
    QWidget* m_window;
    bool m_dragActive = false;
    // The dropped files a window drop could not load, with why; set only
    // while the window's drop handler runs.
    std::optional<std::vector<std::pair<QString, QString>>> m_dropNotLoaded;
    // The path fields' texts before a dropped file was written into them;
    // the fields get them back when the drop installs nothing.
    std::optional<VolumeLoading::PathTexts> m_pathsBeforeDrop;
    // What of the window's last drop is still to load.
    DropSteps m_dropSteps;
};
