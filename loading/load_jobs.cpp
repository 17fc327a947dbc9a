/*
 * Runs a list of load jobs one after another and gathers volumes, segmentation, group data or a
 * dropped payload in one LoadResult. Jobs carry their own readers: builtinJob attaches the
 * built-in ones, and volumeLoaderOfValues and curveLoaderOfValues adapt loaders that return a
 * plain Value. A volume, group or dropped-file reader that fails throws and ends the run, whereas
 * a failing segmentation, or a volume reader that returns nothing, is noted in unread and the run
 * goes on. The text functions word those notes for display.
 */
#include "loading/load_jobs.h"

#include "loading/auto_roi.h"

#include "loading/curve_reader.h"
#include "loading/loading_log.h"

#include "qorvex/core/errors.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <mutex>

namespace strataview::loading {

QString loadKindName(LoadKind kind) {
    switch (kind) {
    case LoadKind::Oct: return QStringLiteral("oct");
    case LoadKind::Octa: return QStringLiteral("octa");
    case LoadKind::Seg: return QStringLiteral("seg");
    case LoadKind::Group: return QStringLiteral("group");
    case LoadKind::QvdMatDrop: break;
    }
    return QStringLiteral("qvd_mat_drop");
}

// Other messages put "the" before these phrases, as in "Could not read the OCT file", so they
// carry no article.
QString itemName(LoadKind kind) {
    switch (kind) {
    case LoadKind::Oct: return QStringLiteral("OCT file");
    case LoadKind::Octa: return QStringLiteral("OCTA file");
    case LoadKind::Seg: return QStringLiteral("segmentation file");
    case LoadKind::Group: return QStringLiteral("bundle data");
    case LoadKind::QvdMatDrop: break;
    }
    return QStringLiteral("file");
}

QString loadedStatusText(const std::vector<UnreadItem>& unread) {
    if (unread.empty()) return QStringLiteral("Data Loaded");
    return QStringLiteral("Data Loaded (could not read %1)").arg(unreadItemsText(unread));
}

// An empty reason means that the reader returned nothing without throwing. For a segmentation at
// /d/a.mat this gives: segmentation file 'a.mat' (it holds no usable data).
QString unreadItemsText(const std::vector<UnreadItem>& unread) {
    QStringList items;
    for (const auto& item : unread)
        items << QStringLiteral("%1 '%2' (%3)")
                     .arg(itemName(item.kind), QFileInfo(item.path).fileName(),
                          item.reason.isEmpty() ? QStringLiteral("it holds no usable data") : item.reason);
    return items.join(QStringLiteral("; "));
}

QString nothingLoadedText(const std::vector<UnreadItem>& unread) {
    const QString text = QStringLiteral("No data was loaded");
    return unread.empty() ? text : text + QStringLiteral(": ") + unreadItemsText(unread);
}

// Unlike unreadItemsText this puts the reason in as it stands, so an empty one leaves empty
// brackets, and it words each kind other than Oct and Octa as segmentation.
QString notLoadedNote(const std::vector<UnreadItem>& missing) {
    QStringList parts;
    for (const auto& item : missing)
        parts << QStringLiteral("%1 not loaded: '%2' (%3)")
                     .arg(item.kind == LoadKind::Oct    ? QStringLiteral("OCT")
                          : item.kind == LoadKind::Octa ? QStringLiteral("OCTA")
                                                        : QStringLiteral("segmentation"),
                          QFileInfo(item.path).fileName(), item.reason);
    return parts.join(QStringLiteral(" - "));
}

QString replacedValuesNote(const std::vector<ReplacedValues>& replaced) {
    QStringList parts;
    for (const auto& r : replaced)
        parts << QStringLiteral("%1 non-finite value%2 of the %3 replaced for display")
                     .arg(r.count)
                     .arg(r.count == 1 ? QString() : QStringLiteral("s"), itemName(r.kind));
    return parts.join(QStringLiteral(", "));
}

namespace {

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

QString valueKindText(const qorvex::Value& v) {
    switch (v.kind()) {
    case qorvex::Value::Kind::Null: return QStringLiteral("nothing");
    case qorvex::Value::Kind::Bool: return QStringLiteral("a truth value");
    case qorvex::Value::Kind::Int:
    case qorvex::Value::Kind::Double: return QStringLiteral("a number");
    case qorvex::Value::Kind::Text: return QStringLiteral("a text");
    case qorvex::Value::Kind::Array: return QStringLiteral("an array");
    case qorvex::Value::Kind::List: return QStringLiteral("a list");
    case qorvex::Value::Kind::Dict: break;
    }
    return QStringLiteral("a dictionary");
}

// Checks and cleans a volume (one pass over it when it is finite and its
// summary is not known); `what` names it in messages.
CleanVolume clean(const ArrayPtr& volume, const QString& what, std::optional<qorvex::FiniteSummary> known = std::nullopt) {
    if (const QString problem = volumeProblem(volume); !problem.isEmpty())
        throw qorvex::ValueError(QStringLiteral("%1 %2").arg(what, problem));
    CleanVolume c = cleanVolume(volume, std::move(known));
    if (c.replaced > 0)
        qCWarning(lcLoading, "%s holds %lld non-finite values: replaced for display (NaN by 0, infinities by the "
                             "finite extremes, or all zeros without a finite value)",
                  qUtf8Printable(what), static_cast<long long>(c.replaced));
    return c;
}

// A volume item of a group: none, or an array that passes `clean`.
std::optional<CleanVolume> groupVolume(const GroupItem& item, const QString& what) {
    if (!item) return std::nullopt;
    // The item is called only now, so its cost and its exceptions belong to this job. An unset
    // item and a null value both mean that the group has no such volume.
    const qorvex::Value v = item();
    if (v.isNull()) return std::nullopt;
    if (!v.isArray()) throw qorvex::ValueError(QStringLiteral("%1 is %2, not a 3-D volume").arg(what, valueKindText(v)));
    return clean(v.asArray(), what);
}

// Maps a job's own 0 to 100 onto its share of an overall 0 to 99. With three jobs the second has
// base 33 and span 33, so its 50 percent is reported as 33 + 50 * 33 / 100 = 49. Since a span is
// the distance to the next base, rounding leaves no gaps: two jobs get 0 to 49 and 49 to 99. It
// keeps a reference to the LoadControl, which must outlive it.
class Progress {
public:
    Progress(const LoadControl& control, std::size_t index, std::size_t count)
        : m_control(control),
          m_base(static_cast<int>(index * 99 / count)),
          m_span(static_cast<int>((index + 1) * 99 / count) - m_base) {}
    void operator()(int percent, const QString& text) const {
        if (m_control.progress) m_control.progress(m_base + std::clamp(percent, 0, 100) * m_span / 100, text);
    }
    // What a reader reports (per page or frame, some from several threads)
    // goes on when it ends the read or when the last report that went on is
    // kReaderPaceMs old: the window repaints its dialog a few times a
    // second, while the read runs on undisturbed.
    qorvex::ProgressCallback callback() const {
        // Copies of the callback share this one pace, so a reader that hands copies to several
        // threads is still held to one limit. The callback also keeps a pointer to this Progress
        // and must not be used after it is gone.
        auto pace = std::make_shared<Pace>();
        return [this, pace](int percent, const QString& text) {
            {
                // The lock covers the timer only. The report goes out after it is released, so
                // control.progress can be entered by several reader threads at once.
                const std::lock_guard lock(pace->mutex);
                // The timer is invalid until the first report, which therefore goes through.
                // Reports at 0, 10 and 45 ms pass at 0 and 45, and one of 100 percent passes at
                // any time.
                if (percent < 100 && pace->sinceSent.isValid() && pace->sinceSent.elapsed() < kReaderPaceMs) return;
                pace->sinceSent.start();
            }
            (*this)(percent, text);
        };
    }

private:
    static constexpr qint64 kReaderPaceMs = 40;
    struct Pace {
        std::mutex mutex;
        QElapsedTimer sinceSent;
    };

    const LoadControl& m_control;
    // Must stay declared before m_span, whose initialiser reads it; members are initialised in the
    // order of declaration.
    int m_base;
    int m_span;
};

// Runs a reader; its failure becomes a HostError naming the file.
template <class F> auto readNamed(const QString& path, const QString& what, F&& read) {
    try {
        return read();
    } catch (const std::exception& e) {
        throw qorvex::HostError(
            QStringLiteral("Could not read the %1 '%2': %3").arg(what, fileName(path), QString::fromUtf8(e.what())));
    }
}

// `preview`: the volume goes to control.partial once it is read, for the
// views to show while the rest of the load goes on.
void runVolumeJob(const LoadJob& job, const Progress& progress, const LoadControl& control, bool preview, LoadResult& r) {
    const QString what = itemName(job.kind);
    if (!job.volumeLoader) throw qorvex::HostError(QStringLiteral("no reader for the %1").arg(what));
    ReadVolume read = readNamed(job.path, what, [&] { return job.volumeLoader(job.path, progress.callback()); });
    if (!read.volume) {
        // No volume and no exception: noted with an empty reason, and the next job still runs.
        r.unread.push_back({job.kind, job.path, {}});
        return;
    }
    // Outside readNamed, so a volume that is read but refused throws a ValueError with its own
    // wording instead of a HostError.
    const CleanVolume c = clean(read.volume, QStringLiteral("The %1 '%2'").arg(what, fileName(job.path)), std::move(read.summary));
    if (c.replaced > 0) r.replaced.push_back({job.kind, job.path, c.replaced});
    if (job.kind == LoadKind::Oct) {
        r.oct = c.volume;
        r.oct_range = c.range();
        r.oct_roi = autoRoi(c.summary);
    } else {
        r.octa = c.volume;
        r.octa_range = c.range();
    }
    if (preview && control.partial) control.partial(job.kind, c.volume);
}

void runSegJob(const LoadJob& job, const Progress& progress, LoadResult& r) {
    try {
        // Thrown inside the try, so a missing segmentation reader is noted in unread, whereas a
        // missing volume reader ends the run.
        if (!job.curveLoader) throw qorvex::HostError(QStringLiteral("no reader for segmentation files"));
        r.curve = job.curveLoader(job.path, progress.callback());
        if (!r.curve) r.unread.push_back({job.kind, job.path, {}});
    } catch (const std::exception& e) {
        // A segmentation that cannot be read does not stop the volumes of
        // the same load; the end of the load names it.
        qCWarning(lcLoading, "Segmentation file %s not loaded: %s", qUtf8Printable(job.path), e.what());
        // When the loader throws, the assignment above does not happen, so a curve from an earlier
        // segmentation job would otherwise remain.
        r.curve = nullptr;
        r.unread.push_back({job.kind, job.path, QString::fromUtf8(e.what())});
    }
}

void runGroupJob(const LoadJob& job, LoadResult& r) {
    const QString from = fileName(job.path);
    // Filled locally and moved into r at the end, so a throw half way leaves r.group as it was.
    GroupResult g;
    try {
        if (auto c = groupVolume(job.group.oct, QStringLiteral("The OCT data of '%1'").arg(from))) {
            g.oct = c->volume;
            g.oct_range = c->range();
            if (c->replaced > 0) r.replaced.push_back({LoadKind::Oct, job.path, c->replaced});
        }
        if (auto c = groupVolume(job.group.octa, QStringLiteral("The OCTA data of '%1'").arg(from))) {
            g.octa = c->volume;
            g.octa_range = c->range();
            if (c->replaced > 0) r.replaced.push_back({LoadKind::Octa, job.path, c->replaced});
        }
        if (job.group.seg) {
            const qorvex::Value v = job.group.seg();
            if (!v.isNull()) {
                QString why;
                g.seg = curveSetOfValue(v, &why);
                if (!g.seg)
                    throw qorvex::ValueError(
                        QStringLiteral("The segmentation data of '%1' is not a curve set: %2").arg(from, why));
            }
        }
    } catch (const qorvex::ValueError&) {
        // A ValueError keeps its type and text, while other exceptions are wrapped in a HostError
        // that names the file. Either way a bad segmentation in a group ends the run, unlike one
        // in runSegJob.
        throw;
    } catch (const std::exception& e) {
        throw qorvex::HostError(QStringLiteral("Could not read the data of '%1': %2").arg(from, QString::fromUtf8(e.what())));
    }
    r.group = std::move(g);
}

}  // namespace

LoadResult runLoadJobs(const std::vector<LoadJob>& jobs, const LoadControl& control) {
    LoadResult r;
    // Asked before each job and once after the last, not during a read here. A cancelled result
    // still holds what the finished jobs loaded.
    const auto cancelled = [&] { return control.cancelled && control.cancelled(); };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const LoadJob& job = jobs[i];
        const bool last = i + 1 == jobs.size();
        if (cancelled()) {
            r.cancelled = true;
            return r;
        }
        const Progress progress(control, i, jobs.size());
        progress(0, QStringLiteral("Reading %1...").arg(fileName(job.path)));
        switch (job.kind) {
        case LoadKind::Oct:
        // The last job gets no preview, since no other job is left to wait for after it.
        case LoadKind::Octa: runVolumeJob(job, progress, control, !last, r); break;
        case LoadKind::Seg: runSegJob(job, progress, r); break;
        case LoadKind::Group: runGroupJob(job, r); break;
        case LoadKind::QvdMatDrop:
            if (!job.payloadLoader) throw qorvex::HostError(QStringLiteral("no reader for the dropped file"));
            r.qvd_mat_drop = job.payloadLoader(job.path, progress.callback());
            break;
        }
        // The end of the last file is the end of the load.
        if (!last) progress(100, QStringLiteral("Read %1").arg(fileName(job.path)));
    }
    if (cancelled()) r.cancelled = true;
    return r;
}

LoadJob builtinJob(LoadKind kind, const QString& path) {
    LoadJob job;
    job.kind = kind;
    job.path = path;
    switch (kind) {
    case LoadKind::Oct: job.volumeLoader = &readOCTVolume; break;
    case LoadKind::Octa: job.volumeLoader = &readOCTAVolume; break;
    case LoadKind::Seg:
        job.curveLoader = [](const QString& p, const qorvex::ProgressCallback& progress) {
            QString error;
            qorvex::CurveSetPtr set = loadCurveFile(p, progress, &error);
            // A set that is missing without an error text is returned as null; with a text, the
            // exception carries that text into unread through runSegJob.
            if (!set && !error.isEmpty()) throw qorvex::HostError(error);
            return set;
        };
        break;
    case LoadKind::Group:
    case LoadKind::QvdMatDrop:
        throw qorvex::HostError(QStringLiteral("no built-in reader for %1 jobs").arg(loadKindName(kind)));
    }
    return job;
}

VolumeLoader volumeLoaderOfValues(PayloadLoader loader) {
    return [loader = std::move(loader)](const QString& path, const qorvex::ProgressCallback& progress) -> ArrayPtr {
        const qorvex::Value v = loader(path, progress);
        if (v.isNull()) return nullptr;
        // Run as a job, this comes out through readNamed, for example as: Could not read the OCT
        // file 'a.mat': the loader returned a number instead of an array.
        if (!v.isArray())
            throw qorvex::ValueError(QStringLiteral("the loader returned %1 instead of an array").arg(valueKindText(v)));
        return v.asArray();
    };
}

CurveLoader curveLoaderOfValues(PayloadLoader loader) {
    return [loader = std::move(loader)](const QString& path,
                                        const qorvex::ProgressCallback& progress) -> qorvex::CurveSetPtr {
        const qorvex::Value v = loader(path, progress);
        // Null means no segmentation and is no error; a value that is not a usable curve set
        // throws, and runSegJob then notes the reason.
        if (v.isNull()) return nullptr;
        QString why;
        qorvex::CurveSetPtr set = curveSetOfValue(v, &why);
        if (!set) throw qorvex::ValueError(QStringLiteral("the loader returned no usable curve set: %1").arg(why));
        return set;
    };
}

}  // namespace strataview::loading
