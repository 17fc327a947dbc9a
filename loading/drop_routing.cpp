/*
 * Turns drag data into local paths, tells a file's data type from its name, lists matching files
 * below a folder and explains why a path cannot be read. These are independent functions that keep
 * no state between calls, so a caller combines them as needed. The typing functions look at the
 * text of the path alone, while the folder walk and the read check query the file system.
 */
#include "loading/drop_routing.h"

#include "qorvex/utils/decoded_names.h"
#include "qorvex/utils/fileIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <vector>

namespace strataview::loading {

namespace {

// For example, a//b/../c.oct becomes a/c.oct, written with backslashes on Windows.
QString normalised(const QString& path) { return QDir::toNativeSeparators(QDir::cleanPath(path)); }

// The local form of one URL, or "".
QString localPathOf(const QUrl& url) {
    QString local = url.toLocalFile();
    if (local.isEmpty() && url.isLocalFile()) {
        local = url.toString(QUrl::PreferLocalFile);
        if (local.startsWith(QLatin1String("file:"))) local = QUrl(local).toLocalFile();
    }
    // A URL without a scheme, such as /data/a.oct, is not a local file to QUrl, so its path part
    // is used.
    if (local.isEmpty()) {
        local = url.path();
#ifdef Q_OS_WIN
        // /C:/data/a.oct becomes C:/data/a.oct, since the slash before the drive letter belongs to
        // the URL form.
        if (local.size() >= 3 && local[0] == QLatin1Char('/') && local[2] == QLatin1Char(':')) local.remove(0, 1);
#endif
    }
    return local;
}

}  // namespace

QStringList urlsToLocalPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime) return paths;
    if (mime->hasUrls()) {
        for (const QUrl& url : mime->urls()) {
            const QString local = localPathOf(url).trimmed();
            if (!local.isEmpty()) paths << normalised(local);
        }
    }
    if (paths.isEmpty() && mime->hasText()) {
        QString text = mime->text();
        // Line breaks are removed, not split at, so the text gives one path at most.
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        text = text.trimmed();
        if (text.startsWith(QLatin1String("file://"))) {
            const QString local = QUrl(text).toLocalFile();
            if (!local.isEmpty()) text = local;
        }
        if (!text.isEmpty() && !text.startsWith(QLatin1String("ws."))) paths << normalised(text);
    }
    paths.removeAll(QString());
    return paths;
}

QString extractDroppedPath(const QMimeData* mime) {
    const QStringList paths = urlsToLocalPaths(mime);
    return paths.isEmpty() ? QString() : paths.first();
}

QString lowerExtension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both a name without a dot (-1) and one whose only dot comes first (0).
    if (dot <= 0) return {};
    // A name made of dots and one leading dot ("..json") still has no stem.
    bool stem = false;
    // In a.b.TIF the last dot is at 3 and the letter at 0 already proves a stem, so the result is
    // .tif.
    for (qsizetype i = 0; i < dot && !stem; ++i) stem = name[i] != QLatin1Char('.');
    if (!stem) return {};
    return name.mid(dot).toLower();
}

std::optional<QString> categorizeDroppedFile(const QString& path, const QStringList& octSuffixes,
                                             const QStringList& octaSuffixes, const QStringList& segSuffixes) {
    std::vector<std::pair<QString, QString>> pairs;
    for (const QString& s : octSuffixes) pairs.emplace_back(s, QStringLiteral("oct"));
    for (const QString& s : octaSuffixes) pairs.emplace_back(s, QStringLiteral("octa"));
    for (const QString& s : segSuffixes) pairs.emplace_back(s, QStringLiteral("seg"));
    // With ".mat" for OCT and "_seg.mat" for segmentation, x_seg.mat is typed seg because the
    // longer suffix is tried first. The sort must be stable to keep the insertion order among
    // equal lengths.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    // Only the path is lower-cased, so a configured suffix containing capitals never matches.
    const QString name = path.toLower();
    for (const auto& [suffix, type] : pairs)
        if (name.endsWith(suffix)) return type;
    return std::nullopt;
}

std::optional<QString> genericFileDataType(const QString& path) {
    const QString ext = lowerExtension(path);
    static const QStringList oct{".foct", ".oct", ".ioct", ".dcm", ".tif", ".tiff"};
    static const QStringList octa{".ssada", ".octa"};
    if (oct.contains(ext)) return QStringLiteral("oct");
    if (octa.contains(ext)) return QStringLiteral("octa");
    if (ext == QLatin1String(".json")) return QStringLiteral("seg");
    return std::nullopt;
}

bool isVolumeCapableFile(const QString& path) {
    // Includes .img, for which genericFileDataType gives no type, so a file can pass here and
    // still need its type from elsewhere.
    static const QStringList volumes{".foct", ".oct", ".ioct", ".dcm", ".tif", ".tiff", ".ssada", ".octa", ".img"};
    return volumes.contains(lowerExtension(path));
}

bool isQvdMatFile(const QString& path) {
    const QString lower = path.toLower();
    // Tests the end of the whole path, so a file named just .mat passes, although lowerExtension
    // gives it no extension.
    return lower.endsWith(QLatin1String(".mat")) || lower.endsWith(QLatin1String(".qvd"));
}

FolderScan scanDirectoryForFiles(const QString& directory, const QStringList& suffixes, const FolderScanLimits& limits) {
    FolderScan scan;
    int entries = 0;
    // Top-down: a folder's files, then each sub-folder in listing order.
    std::vector<std::pair<QString, int>> stack{{directory, 0}};
    while (!stack.empty() && !scan.truncated) {
        // The pair must be a copy, because pop_back destroys the element it came from.
        const auto [folder, depth] = stack.back();
        stack.pop_back();
        const QFileInfoList list = QDir(folder).entryInfoList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        std::vector<QString> subfolders;
        for (const QFileInfo& info : list) {
            // Counted before any filtering, so links and files with other suffixes use up the
            // limit too. With a limit of 20000 the walk stops at entry 20001.
            if (++entries > limits.maxEntries) {
                scan.truncated = true;
                scan.limitText = QStringLiteral("the scan stopped at its limit of %1 entries; later files were not looked at")
                                     .arg(limits.maxEntries);
                break;
            }
            if (info.isSymLink()) continue;
            if (info.isDir()) {
                // The start folder has depth 0, so with a limit of 16 a folder at depth 16 is
                // still listed but its sub-folders are not.
                if (depth < limits.maxDepth) {
                    subfolders.push_back(info.filePath());
                } else if (!scan.truncated) {
                    scan.truncated = true;
                    scan.limitText = QStringLiteral("folders deeper than %1 levels were not looked at").arg(limits.maxDepth);
                }
                continue;
            }
            if (!info.isFile()) continue;
            const QString name = info.fileName().toLower();
            if (std::any_of(suffixes.begin(), suffixes.end(), [&](const QString& s) { return name.endsWith(s); }))
                scan.files << QDir(folder).filePath(info.fileName());
        }
        // The last element pushed is popped first, so pushing a, b, c in reverse makes a come
        // next, and its own sub-folders are walked before b.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return scan;
}

QString fileReadProblem(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone is reported here.
    if (!info.exists())
        return qorvex::fileio::nameLostInDecoding(path) ? QStringLiteral("its name is not valid UTF-8, so it cannot be opened")
                                        : QStringLiteral("it does not exist");
    if (!info.isFile()) return QStringLiteral("it is not a regular file");
    if (!info.isReadable()) return QStringLiteral("it is not readable (permission denied)");
    const std::int64_t cap = qorvex::FileIO::readSizeCap();
    // A file of exactly the cap's size still passes.
    if (info.size() > cap) return QStringLiteral("it is past the size limit of %1 bytes").arg(cap);
    return {};
}

}  // namespace strataview::loading
