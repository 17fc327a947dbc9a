#pragma once
// The folders of the per-user model cache, held open by descriptor.
//
// The cache may lie where others can write (a shared temporary folder named
// by the environment), so the chain of folders is opened one name at a time:
// the existing ancestors of the cache root are taken as they are (the user's
// own layout, links included), while the cache root, the folders below it and
// every folder the store creates are opened without following links
// (O_NOFOLLOW | O_DIRECTORY), must belong to the user and must not be
// writable by group or others. Missing folders are created with mode 0700.
// Everything inside an opened folder is reached relative to its descriptor
// (the *at calls), so a link swapped in later cannot redirect a read or a
// write, and nothing in the cache is ever read or written through a link.

#include "qorvex/core/errors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace weightstore {

// A folder of the chain is a symbolic link, belongs to another user or is
// writable by group or others.
class CacheFolderRefused : public qorvex::HostError {
public:
    using HostError::HostError;
};

class CacheFolder {
public:
    // root/subfolders..., creating missing folders when `create`. Nothing
    // when a folder is missing and `create` is false. Raises
    // CacheFolderRefused for a folder the rules above refuse and
    // qorvex::HostError for any other failure.
    static std::optional<CacheFolder> open(const QString& root, const QStringList& subfolders,
                                           bool create);

    CacheFolder(CacheFolder&& other) noexcept;
    CacheFolder& operator=(CacheFolder&& other) noexcept;
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;
    ~CacheFolder();

    int fd() const { return fd_; }
    const QString& path() const { return path_; }
    QString filePath(const QString& name) const;

    // Entries by name, never following a link.
    bool hasEntry(const QString& name) const;        // anything, a link included
    bool hasRegularFile(const QString& name) const;  // the entry itself
    qint64 fileSize(const QString& name) const;
    void readBlocks(const QString& name, qint64 blockSize,
                    const std::function<void(const char* data, qint64 size)>& block) const;
    QString md5(const QString& name) const;

    // Removes a file or link (never its target); a missing entry is no error.
    void remove(const QString& name) const;
    // Removes a sub-folder tree without following links, ignoring every error.
    void removeTreeQuietly(const QString& name) const;
    // Replaces `to` by `from` in one step, both in this folder.
    void rename(const QString& from, const QString& to) const;

private:
    CacheFolder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    QString path_;
};

// A new, empty file (mode 0600) in an opened cache folder: whatever lay under
// the name is removed first (a link, never its target), then the file is
// created exclusively.
class FreshFile {
public:
    FreshFile(const CacheFolder& folder, QString name);
    ~FreshFile();
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;

    void write(const char* data, qint64 size);
    void close();

private:
    QString path_;
    int fd_ = -1;
};

}  // namespace weightstore
