#pragma once
// Dropped files before they are loaded: the local paths a drag carries, the
// data type a file name tells, the files a dropped folder holds, and the
// limits every dropped file passes. Free functions without window state.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QMimeData;

namespace strataview::loading {

// ---- paths from drag data ---------------------------------------------------
// The local paths of the drag's URLs, trimmed and normalised, in URL order;
// only when no URL gives one, the drag text (line breaks removed, a
// "file://" URL made local), unless it is a workspace-variable name ("ws.").
QStringList urlsToLocalPaths(const QMimeData* mime);
// The first of urlsToLocalPaths, or "".
QString extractDroppedPath(const QMimeData* mime);

// ---- file typing --------------------------------------------------------------
// The lower-cased extension with its dot, from the last dot of the last path
// component; "" when there is none (a name that is only ".json" has none).
QString lowerExtension(const QString& path);
// "oct", "octa" or "seg" by the configured suffixes, longest first (equal
// lengths in the order OCT, OCTA, segmentation), matched against the whole
// lower-cased path; none when no suffix matches.
std::optional<QString> categorizeDroppedFile(const QString& path, const QStringList& octSuffixes,
                                             const QStringList& octaSuffixes, const QStringList& segSuffixes);
// The type the extension tells: .foct .oct .ioct .dcm .tif .tiff -> "oct",
// .ssada .octa -> "octa", .json -> "seg"; none for every other (.img too).
std::optional<QString> genericFileDataType(const QString& path);
// True for the extensions whose files can hold a volume.
bool isVolumeCapableFile(const QString& path);
// True when the lower-cased path ends with ".mat" or ".qvd".
bool isQvdMatFile(const QString& path);

// ---- folders ------------------------------------------------------------------
struct FolderScanLimits {
    int maxDepth = 16;          // folder levels below the dropped folder
    int maxEntries = 20000;     // directory entries looked at in all
};
struct FolderScan {
    QStringList files;          // in walk order
    bool truncated = false;     // a limit stopped the walk
    QString limitText;          // which limit, for the user: "" when none did
};
// Walks `directory` top-down (a folder's files before its sub-folders, each
// folder in listing order) and takes the regular files whose lower-cased
// name ends with one of `suffixes`. Symbolic links (to files or folders) and
// other non-regular entries are never taken or entered; folders that cannot
// be listed are skipped.
FolderScan scanDirectoryForFiles(const QString& directory, const QStringList& suffixes,
                                 const FolderScanLimits& limits = {});

// ---- limits ---------------------------------------------------------------------
// Why a path from outside (dropped or typed) may not be read, or "" when it
// may: it must be an existing, readable regular file (not a link to a
// device or pipe) no larger than the read size cap of the host readers.
// Folders are not files. A file whose name is not valid UTF-8 cannot be
// named by a path text: it is told as such, not as missing.
QString fileReadProblem(const QString& path);

}  // namespace strataview::loading
