#pragma once
// The last-folder store: per application key, the folder of the file last
// saved or loaded, so that the next file dialog starts there. Kept with
// QSettings in the user's configuration folder ("qorvex/last_folders.ini").

#include <QString>

namespace qorvex {

// The remembered folder of `appId` when it still exists; otherwise
// `fallback` when that names an existing folder; otherwise the home folder.
QString last_folder(const QString& appId, const QString& fallback);
// Remembers the folder of `path` (or `path` itself when it is a folder)
// under `appId` and returns that folder; an empty path or one whose folder
// does not exist changes nothing and returns "".
QString remember_file(const QString& appId, const QString& path);

// Points the store at another settings file while it lives (tests).
class LastFolderStoreOverride {
public:
    explicit LastFolderStoreOverride(const QString& iniPath);
    ~LastFolderStoreOverride();
    LastFolderStoreOverride(const LastFolderStoreOverride&) = delete;
    LastFolderStoreOverride& operator=(const LastFolderStoreOverride&) = delete;

private:
    QString m_previous;
};

}  // namespace qorvex
