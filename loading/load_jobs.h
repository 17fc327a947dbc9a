#pragma once
// The records of a background volume load and the work it does.
//
// A load is a list of LoadJob (one per file, or one group of data already at
// hand), a LoadContext that says what the load is for (it stays with the
// window), and the LoadResult the jobs produce. runLoadJobs is the whole
// body of the load: it runs on a worker thread, touches no window state, and
// checks every volume (3-D, not empty, numeric) and curve set before it is
// put into the result, so that installing a result never meets a
// half-usable item.

#include "loading/volume_readers.h"

#include "qorvex/core/curveset.h"
#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace strataview::loading {

enum class LoadKind { Oct, Octa, Seg, Group, QvdMatDrop };
// "oct", "octa", "seg", "group", "qvd_mat_drop".
QString loadKindName(LoadKind kind);

// Readers take the path and a progress callback; they return none when the
// file holds nothing of their kind and throw when it cannot be read. A
// volume reader may hand back the volume's summary with it (ReadVolume).
using VolumeLoader = std::function<ReadVolume(const QString& path, const qorvex::ProgressCallback& progress)>;
using CurveLoader = std::function<qorvex::CurveSetPtr(const QString& path, const qorvex::ProgressCallback& progress)>;
using PayloadLoader = std::function<qorvex::Value(const QString& path, const qorvex::ProgressCallback& progress)>;
// One item of a group: its value, fetched on the worker thread (a bundle
// field reads its payload from the file then). Empty: no such item.
using GroupItem = std::function<qorvex::Value()>;

struct GroupData {
    GroupItem oct;
    GroupItem octa;
    GroupItem seg;
};

struct LoadJob {
    LoadKind kind = LoadKind::Oct;
    QString path;
    VolumeLoader volumeLoader;    // Oct, Octa
    CurveLoader curveLoader;      // Seg
    PayloadLoader payloadLoader;  // QvdMatDrop
    GroupData group;              // Group
};

// A requested item that read as nothing, or a named file that was not read,
// and why when known.
struct UnreadItem {
    LoadKind kind;
    QString path;
    QString reason;
};

struct LoadContext {
    QString mode;  // "loadData", "drop", "qvd_mat_drop" or "drop_read"
    // "loadData"
    bool keep_curve = false;
    bool has_oct = false;
    bool has_octa = false;
    bool has_seg = false;
    // The install starts from an empty window (a new OCT volume, or nothing
    // loaded when the load began; a dropped OCT file). The window itself is
    // reset only when the result is installed, so that a cancelled or failed
    // load changes nothing.
    bool reset = false;
    // Named OCTA and segmentation files that no job reads (a mistyped path,
    // a folder), each with why: the end of the load names them.
    std::vector<UnreadItem> missing;
    // "drop" and "qvd_mat_drop"
    QString file_path;
    QString file_type;  // "oct", "octa", "seg" or "group"
    // The path fields' texts when the drop began: a drop load that installs
    // nothing puts them back.
    QString prev_oct_path;
    QString prev_octa_path;
    QString prev_seg_path;
    QString ext;
    // What the drop left out before its load began ("segmentation not
    // loaded: …"), told with the load's outcome.
    QString not_loaded_note;
    // "drop_read": what the window does, on its own thread, with the value
    // the load's one QvdMatDrop job read.
    std::function<void(const qorvex::Value&)> then;
};

struct GroupResult {
    ArrayPtr oct;
    ArrayPtr octa;
    qorvex::CurveSetPtr seg;
    std::optional<Range> oct_range;
    std::optional<Range> octa_range;
};

// Non-finite values of a volume replaced for display (sanitizeFloatVolume).
struct ReplacedValues {
    LoadKind kind;  // Oct or Octa
    QString path;
    std::int64_t count = 0;
};

struct LoadResult {
    bool cancelled = false;
    ArrayPtr oct;
    ArrayPtr octa;
    std::optional<Range> oct_range;
    std::optional<Range> octa_range;
    // The OCT volume's automatic depth region of interest (auto_roi.h).
    std::optional<std::pair<int, int>> oct_roi;
    qorvex::CurveSetPtr curve;
    std::optional<GroupResult> group;
    qorvex::Value qvd_mat_drop;
    std::vector<UnreadItem> unread;
    std::vector<ReplacedValues> replaced;
};

// What the body sees of the job that runs it.
struct LoadControl {
    std::function<bool()> cancelled;
    std::function<void(int percent, const QString& text)> progress;
    // A cleaned "oct" or "octa" volume as soon as it is read, when another
    // job follows it (the last one arrives with the end of the load).
    std::function<void(LoadKind kind, const ArrayPtr& volume)> partial;
};

// Runs the jobs in order. Progress of job i of n is scaled into its share of
// 0..99 (100 is left to the end of the load); the end of each job but the
// last is told ("Read <file>"). A cancel request is honoured
// between jobs and after each read: the result then has `cancelled` set. A
// read error, or a volume or curve set that cannot be installed, throws
// qorvex::HostError with a text that names the file.
LoadResult runLoadJobs(const std::vector<LoadJob>& jobs, const LoadControl& control);

// The job of one file with the built-in reader of its kind.
LoadJob builtinJob(LoadKind kind, const QString& path);

// Readers over loaders that return any value (loader scripts): a volume
// loader accepts an array (or none); a curve loader accepts a curve set or
// a dictionary wrapping one under "curve" (or none) and throws ValueError
// for anything else.
VolumeLoader volumeLoaderOfValues(PayloadLoader loader);
CurveLoader curveLoaderOfValues(PayloadLoader loader);

// The text that ends a Load Data or drop load: "Data Loaded", or when some
// requested item read as nothing "Data Loaded (could not read <items>)", each
// item with its file and reason as unreadItemsText gives them.
QString loadedStatusText(const std::vector<UnreadItem>& unread);
// "OCT file", "OCTA file", "segmentation file", ...
QString itemName(LoadKind kind);
// Each unread item with its file and reason, "segmentation file 'a.json'
// (<reason>)", joined by "; ".
QString unreadItemsText(const std::vector<UnreadItem>& unread);
// "No data was loaded", followed by the unread items when there are any.
QString nothingLoadedText(const std::vector<UnreadItem>& unread);
// What the status bar adds for named files that were not read: "OCTA not
// loaded: 'a.tif' (it does not exist)", one part per file, joined by " - ";
// an empty text when there are none.
QString notLoadedNote(const std::vector<UnreadItem>& missing);
// What the status bar adds when values were replaced for display: "3
// non-finite values of the OCT file replaced for display" (one part per
// volume, joined by ", "), or an empty text.
QString replacedValuesNote(const std::vector<ReplacedValues>& replaced);

}  // namespace strataview::loading
