#pragma once
// Saving: the active curve set as a qvd or MAT file, or all loaded data as an
// image bundle written in a background job. The status bar tells how it ended.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class FolderMemory;
class QStatusBar;
class QWidget;
class ScanStore;
namespace qorvex {
struct Bundle;
}
namespace qorvex::workers {
class Job;
}

class DataSaving final : public QObject {
    Q_OBJECT
public:
    // `volumePaths`: the files the loaded OCT and OCTA volumes were read
    // from, which name the default file; `window` parents the dialogs.
    DataSaving(const ScanStore& store, FolderMemory& folders, std::function<QStringList()> volumePaths,
               QStatusBar* status, QWidget* window);

    // Asks where to save, then saves what the chosen file type holds.
    void on_saveData();
    // Writes _data_bundle() to `path` in a background job.
    void saveBundle(const QString& path);
    // The loaded volumes (as loaded) and the active curve set as an image
    // bundle; throws "no data to save" when there is nothing to put in.
    std::shared_ptr<const qorvex::Bundle> _data_bundle() const;
    // The extension the save dialog's choice gets when it has none of ours.
    static QString withSaveSuffix(const QString& path, const QString& selectedFilter);
    // The running image-bundle save; none when none runs.
    qorvex::workers::Job* saveJob() const;

private:
    QString defaultSaveName() const;

    const ScanStore& m_store;
    FolderMemory& m_folders;
    std::function<QStringList()> m_volumePaths;
    QStatusBar* m_status;
    QWidget* m_window;
    QPointer<qorvex::workers::Job> m_saveJob;
};
