#pragma once
// Loading: the data-source path fields (their open-file dialogs, partner
// completion and drop targets), the file types of settings.ini, the loader
// settings, the Load Data action and the background volume load behind its
// cancellable progress dialog. A load's result is installed whole, or not at
// all: a cancelled or failed load leaves the window as it was.

#include "StrataViewSettings.h"
#include "window/PanelLookup.h"

#include "qorvex/core/ndarray.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FolderMemory;
class FrameBrowser;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QStatusBar;
class ScanGeometry;
class ScanStore;
class StatusReadouts;
class ViewTransforms;
struct LoaderSettings;
namespace qorvex::workers {
class Job;
struct JobFailure;
}
namespace strataview::loading {
struct LoaderEntry;
struct LoadJob;
struct LoadContext;
struct LoadResult;
enum class LoadKind;
}

class VolumeLoading final : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QLineEdit* octPath;
        QLineEdit* octaPath;
        QLineEdit* segPath;
        QPushButton* openOct;
        QPushButton* openOcta;
        QPushButton* openSeg;
        QPushButton* loadData;
        QPushButton* loadSettings;
    };
    // What else a load needs of the window: its other parts, and
    // `resetForNewData` (the window emptied before a new OCT volume goes in).
    struct Parts {
        ScanStore& store;
        ViewTransforms& transforms;
        FrameBrowser& frames;
        StatusReadouts& readouts;
        ScanGeometry& geometry;
        FolderMemory& folders;
        PanelLookup panel;
        std::function<void()> resetForNewData;
    };
    using ResultInstall =
        std::function<void(strataview::loading::LoadResult, const strataview::loading::LoadContext&)>;
    // `window` parents the dialogs.
    VolumeLoading(const Widgets& widgets, Parts parts, QStatusBar* status, QWidget* window);
    ~VolumeLoading() override;

    void loadData();
    void on_openFileDialog(const QString& fileType);
    void _on_OCTFile_changed();
    void _on_Load_Settings();
    // The loader settings entry of data kind "oct", "octa" or "seg"; none
    // without settings or for another kind.
    std::optional<strataview::loading::LoaderEntry> _loader_settings_entry(const QString& kind) const;
    const std::shared_ptr<LoaderSettings>& loaderSettings() const { return m_loaderSettings; }
    void setLoaderSettings(std::shared_ptr<LoaderSettings> settings) { m_loaderSettings = std::move(settings); }
    // The file types settings.ini gave (the built-in ones where it gave none).
    const DataPairsSettings& fileTypes() const { return m_fileTypes; }
    void setFileTypes(DataPairsSettings types) { m_fileTypes = std::move(types); }
    // The reader of a file of `kind` for a load job.
    strataview::loading::LoadJob loadJobFor(strataview::loading::LoadKind kind, const QString& path) const;

    // Runs `jobs` in the background; false (and nothing started) when
    // another load runs. Results of the "drop" and "qvd_mat_drop" modes go to
    // the drop install.
    bool _start_volume_load(std::vector<strataview::loading::LoadJob> jobs,
                            const strataview::loading::LoadContext& ctx);
    void _cancel_volume_load();
    void setDropInstall(ResultInstall install) { m_dropInstall = std::move(install); }
    // The load in flight and its progress dialog; none when none runs.
    qorvex::workers::Job* _volume_load_worker() const;
    QProgressDialog* _volume_load_progress() const;
    // Cancels and detaches the load in flight (the window closes).
    void abandonLoad();

    // ---- the path fields
    struct PathTexts {
        QString oct, octa, seg;
    };
    PathTexts pathTexts() const;
    // Shows `path` in the field of `kind`; with `complete`, as typed (an OCT
    // path completes its partners), else quietly.
    void showPath(strataview::loading::LoadKind kind, const QString& path, bool complete = false);
    // The files the OCT and OCTA volumes now loaded (as loaded) were read
    // from, in this order; an empty text for a volume not read from a file
    // the fields showed (none loaded, a workspace variable, a refused file).
    QStringList loadedVolumePaths() const;
    // A drop load that installed nothing: the fields as they were before it.
    void restorePathTexts(const strataview::loading::LoadContext& ctx);
    // The fields emptied (each as if the user cleared it).
    void clearPaths();

signals:
    // Something was dropped on the Load Data button.
    void loadDataDropped(QDropEvent* event);

private:
    void _on_volume_load_partial(strataview::loading::LoadKind kind, const qorvex::ArrayPtr& volume);
    void _on_volume_load_finished(strataview::loading::LoadResult result);
    void _on_volume_load_failed(const qorvex::workers::JobFailure& failure);
    void _apply_loadData_result(strataview::loading::LoadResult result, const strataview::loading::LoadContext& ctx);
    // Drops the load's worker, closes its dialog (with `text`) and hands back its context.
    std::shared_ptr<strataview::loading::LoadContext> endVolumeLoad(const std::optional<QString>& text = std::nullopt);
    // A drop load that ended without an install puts the path fields back.
    void restoreDropPaths(const std::shared_ptr<strataview::loading::LoadContext>& ctx);
    // A Load Data that changed nothing says why until the next message, and logs it.
    void tellNotLoaded(const QString& text);
    void loadSettingsFile();
    // The path fields and the Load Data button as drop targets.
    void connectDropTargets();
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
    QLineEdit* pathField(strataview::loading::LoadKind kind) const;
    // The OCT or OCTA volume now loaded came from `path`.
    void rememberSource(strataview::loading::LoadKind kind, const QString& path);

    Widgets m_w;
    Parts m_parts;
    QStatusBar* m_status;
    QWidget* m_window;
    DataPairsSettings m_fileTypes = defaultDataPairs();
    std::shared_ptr<LoaderSettings> m_loaderSettings;
    ResultInstall m_dropInstall;
    QPointer<qorvex::workers::Job> m_worker;
    QPointer<QProgressDialog> m_progress;
    std::shared_ptr<strataview::loading::LoadContext> m_ctx;
    // A loaded volume (by its serial) and the file it was read from.
    struct Source {
        std::uint64_t serial = 0;
        QString path;
    };
    Source m_octSource, m_octaSource;
    // The running load handed an early volume to the panel's plots.
    bool m_previewed = false;
};
