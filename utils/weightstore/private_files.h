#pragma once
// Reading files of the model store by path or relative to an open folder.
// Package files are part of the installation and may be reached through
// links; cache files are reached through CacheFolder (cache_folder.h), which
// never follows one. Failures raise qorvex::HostError with the path and the
// system's reason.

#include <QString>

#include <functional>

namespace weightstore {

using BlockReader = std::function<void(const char* data, qint64 size)>;

[[noreturn]] void failWithErrno(const QString& what, const QString& path, int err);

// Reads the regular file `name`, relative to the open folder `dir` (AT_FDCWD:
// the working folder), in blocks of `blockSize` bytes; `shown` names it in
// errors. Opening never blocks on a FIFO.
void readBlocksAt(int dir, const QString& name, const QString& shown, bool followLinks,
                  qint64 blockSize, const BlockReader& block);
// MD5 digest of such a file as 32 lower-case hexadecimal digits.
QString md5At(int dir, const QString& name, const QString& shown, bool followLinks);

// By path, following links (package files and the metadata).
bool pathExists(const QString& path);
bool isRegularFile(const QString& path);
bool isDirectory(const QString& path);
void readBlocks(const QString& path, qint64 blockSize, const BlockReader& block);

}  // namespace weightstore
