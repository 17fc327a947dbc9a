#pragma once
// File access of the model store. The cache may lie where others can write
// (a shared temporary folder named by the environment), so the folders the
// store creates are user-only, cache files are never read or written through a
// symbolic link, and new files are created afresh under their name.
// Failures raise qorvex::HostError with the path and the system's reason.

#include <QString>

#include <functional>

namespace weightstore {

// Creates the folder and its missing ancestors with mode 0700. The folder
// itself must not be a symbolic link.
void makePrivateDirs(const QString& folder);

bool entryExists(const QString& path);  // anything, a dangling link included
bool pathExists(const QString& path, bool followLinks);
bool isRegularFile(const QString& path, bool followLinks);
bool isDirectory(const QString& path, bool followLinks);
qint64 fileSize(const QString& path);  // of the entry itself

// Removes a file or link (never its target); a missing entry is no error.
void removeFile(const QString& path);
// Removes a folder tree without following links, ignoring every error.
void removeTreeQuietly(const QString& folder);
// Replaces `to` by `from` in one step.
void renameOver(const QString& from, const QString& to);

// Reads a regular file in blocks of `blockSize` bytes.
void readBlocks(const QString& path, bool followLinks, qint64 blockSize,
                const std::function<void(const char* data, qint64 size)>& block);

// MD5 digest of a file's content as 32 lower-case hexadecimal digits.
QString _calculate_md5(const QString& path, bool followLinks = false);

// A new, empty file (mode 0600): whatever lay under the name is removed
// first (a link, never its target), then the file is created exclusively.
class FreshFile {
public:
    explicit FreshFile(QString path);
    ~FreshFile();
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;

    void write(const char* data, qint64 size);
    void close();
    const QString& path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
};

}  // namespace weightstore
