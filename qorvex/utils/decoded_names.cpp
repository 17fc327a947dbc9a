/*
 * Lists a path's folder with readdir, which gives raw name bytes, to find an entry the path's text
 * matches only once decoded.
 */
#include "qorvex/utils/decoded_names.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>

#include <memory>

namespace qorvex::fileio {

bool nameLostInDecoding(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    if (!name.contains(QChar::ReplacementCharacter)) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(
        ::opendir(QFile::encodeName(QFileInfo(path).absolutePath()).constData()), &::closedir);
    if (!folder) return false;
    while (const dirent* entry = ::readdir(folder.get())) {
        const QByteArray raw(entry->d_name);
        // A name that truly holds U+FFFD encodes back to its own bytes and is not counted.
        if (QFile::decodeName(raw) == name && QFile::encodeName(name) != raw) return true;
    }
    return false;
}

}  // namespace qorvex::fileio
