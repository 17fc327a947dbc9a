// The install of a finished drop load ("oct", "octa", "seg" or "group") and
// of a curve set handed over as a value. Each builds the next state beside
// the current one and swaps it in whole.

#include "window/Drops.h"

#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "window/FolderMemory.h"
#include "window/FrameBrowser.h"
#include "window/ScanGeometry.h"
#include "window/ScanStore.h"
#include "window/SizeQuestion.h"
#include "window/StatusReadouts.h"
#include "window/ViewTransforms.h"
#include "window/WorkspaceExchange.h"

#include "loading/load_jobs.h"
#include "qorvex/core/errors.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QStatusBar>

using qorvex::ArrayPtr;
using namespace strataview::loading;

namespace {

// A set without a volume size takes the window's.
qorvex::CurveSetPtr withVolumeSize(const qorvex::CurveSetPtr& set, const qorvex::VolumeSize& size) {
    // A set with its own size is returned as the same shared object. Only a set without one is
    // cloned, so the size is written to the copy and other holders of the original see no change.
    if (set->volume_size) return set;
    qorvex::CurveSetPtr sized = set->clone();
    sized->volume_size = size;
    return sized;
}

}  // namespace

// Mode "drop" carries a typed result to be installed here. "drop_read" hands the value that was
// read to the continuation stored in the context. Any other mode, and a "drop_read" without a
// continuation, falls through to the handler of dropped values.
void Drops::installDropResult(LoadResult result, const LoadContext& ctx) {
    if (ctx.mode == QLatin1String("drop")) _apply_drop_load_result(std::move(result), ctx);
    else if (ctx.mode == QLatin1String("drop_read") && ctx.then) ctx.then(result.qvd_mat_drop);
    else _on_qvd_mat_drop_finished(result, ctx);
}

// Call it only after the new state is in the store: the counts are read back through scan(), not
// passed in.
void Drops::applyDropTail(bool askResolution) {
    m_parts.transforms.showScanView();
    // A loaded OCT decides the counts. Without any volume, a curve set that knows its size decides
    // them, so a segmentation alone still gets a frame range. Otherwise, as with an OCTA alone,
    // the state's own size is used. For a size starting 100, 512 the frame count is 100 and the
    // ROI limit 512.
    const qorvex::VolumeSize counts =
        scan().oct_data_raw ? scan().volume_size
                            : (scan().gCurve_data && scan().gCurve_data->volume_size && !scan().hasVolume()
                                   ? *scan().gCurve_data->volume_size
                                   : scan().volume_size);
    m_parts.frames.showFrameCount(static_cast<int>(counts[0]));
    if (!scan().hasVolume()) m_parts.transforms.setRoiLimits(static_cast<int>(counts[1]));
    m_parts.transforms.showLimitsOfOctaAlone();
    if (askResolution) m_parts.geometry.updateResolutionDlg();
    m_parts.transforms.finishViewChange();
    m_status->showMessage(QStringLiteral("Data Loaded"), STATUS_TIMEOUT_MS);
    m_parts.readouts._update_data_status_bar();
}

void Drops::_apply_drop_load_result(LoadResult result, const LoadContext& ctx) {
    const QString& path = ctx.file_path;
    const QString& type = ctx.file_type;
    // Taken before any question is opened. A modal question keeps handling events, so the store
    // can change while it waits, and this number shows it.
    const quint64 generation = m_parts.store.generation();
    // A drop that installs nothing leaves the path fields as they were.
    const auto notLoaded = [&](const QString& text) {
        m_parts.loading.restorePathTexts(ctx);
        m_status->showMessage(text, STATUS_TIMEOUT_MS);
    };
    // True when the data changed while a question was open: the result is dropped.
    const auto changedMeanwhile = [&] {
        if (m_parts.store.generation() == generation) return false;
        notLoaded(QStringLiteral("Load discarded: the data changed while it was loading"));
        return true;
    };
    // "Data Loaded" with what else the status bar has to say.
    const auto showLoaded = [&](QString note) {
        // Runs after applyDropTail, whose plain "Data Loaded" it overwrites. With both a note A
        // and replaced values B the text is "Data Loaded - A, B"; with neither, the plain message
        // stays.
        if (const QString replaced = replacedValuesNote(result.replaced); !replaced.isEmpty())
            note = note.isEmpty() ? replaced : note + QStringLiteral(", ") + replaced;
        if (!note.isEmpty()) m_status->showMessage(QStringLiteral("Data Loaded - ") + note, STATUS_TIMEOUT_MS);
    };
    // Installs a dropped volume and shows where it came from.
    const auto installVolume = [&](LoadKind kind, ScanState next, bool askResolution) {
        // The install comes first because the tail reads the installed state.
        m_parts.store.install(std::move(next));
        m_parts.folders._remember_dir(path);
        m_parts.loading.showPath(kind, path);
        m_parts.workspace.showNoVariable(kind);
        applyDropTail(askResolution);
        showLoaded({});
    };
    // Asks which of an OCT and an OCTA of different shapes stays; true: the OCTA.
    const auto octaWins = [&](const ArrayPtr& oct, const ArrayPtr& octa) {
        // The tests short-circuit: the question opens only when both volumes exist and their
        // shapes differ. A missing volume or equal shapes count as the OCTA winning, without a
        // dialog.
        return !oct || !octa || oct->shape() == octa->shape() || askOctaSizeMismatch(m_window, oct, octa);
    };

    if (type == QLatin1String("oct")) {
        if (!result.oct) {
            notLoaded(nothingLoadedText(result.unread));
            return;
        }
        // The new volume replaces everything: the window is reset only now
        // that the file was read.
        ScanState next = (ctx.reset ? scan().fresh() : scan()).withVolumes({.oct = result.oct, .resetFlattening = true});
        // A range that came with the load overrides the one the new state holds.
        if (result.oct_range) next.oct_data_range = *result.oct_range;
        // The next state is complete by now, so the reset clears the window without touching what
        // is about to be installed.
        if (ctx.reset) m_parts.resetForNewData();
        installVolume(LoadKind::Oct, std::move(next), true);
        return;
    }

    if (type == QLatin1String("octa")) {
        if (!result.octa) {
            notLoaded(nothingLoadedText(result.unread));
            return;
        }
        // The OCT entry has three states: unset leaves the loaded OCT alone, a null pointer
        // removes it, and an array replaces it.
        VolumeInstall install{.octa = result.octa, .resetFlattening = true};
        if (!octaWins(scan().oct_data_raw, result.octa)) {
            notLoaded(QStringLiteral("OCTA not loaded: size does not match OCT"));
            return;
        }
        // Must come before scan() is read again, or the answer would be applied to data the user
        // was not asked about.
        if (changedMeanwhile()) return;
        // Shapes still differ only when the user chose the OCTA, so the OCT is removed by an
        // engaged null pointer.
        if (scan().oct_data_raw && scan().oct_data_raw->shape() != result.octa->shape()) install.oct = ArrayPtr{};
        ScanState next = scan().withVolumes(install);
        if (result.octa_range) next.octa_data_range = *result.octa_range;
        installVolume(LoadKind::Octa, std::move(next), false);
        return;
    }

    if (type == QLatin1String("seg")) {
        if (!result.curve) {
            notLoaded(nothingLoadedText(result.unread));
            return;
        }
        ScanState next;
        try {
            // withCurveSet throws when the set cannot be taken. As nothing is stored until it
            // returns, the current scan stays as it was.
            next = scan().withCurveSet(withVolumeSize(result.curve, scan().volume_size));
        } catch (const qorvex::HostError& e) {
            qCWarning(lcStrataView, "Dropped segmentation %s not installed: %s", qUtf8Printable(path), e.what());
            notLoaded(QStringLiteral("Segmentation not loaded: %1").arg(e.message()));
            return;
        }
        m_parts.store.install(next.withView(next.view, QStringLiteral("None")));
        m_parts.folders._remember_dir(path);
        m_parts.loading.showPath(LoadKind::Seg, path);
        m_parts.workspace.showNoVariable(LoadKind::Seg);
        applyDropTail(false);
        return;
    }

    if (type != QLatin1String("group")) {
        qCWarning(lcStrataView, "Unknown drop load type: %s", qUtf8Printable(type));
        return;
    }
    // A missing group becomes an empty one, so both end in the same "nothing loaded" message.
    const GroupResult g = result.group.value_or(GroupResult{});
    if (!g.oct && !g.octa && !g.seg) {
        notLoaded(nothingLoadedText(result.unread));
        return;
    }
    // A new OCT volume replaces everything; the window is reset when it is installed.
    const bool reset = ctx.reset && g.oct;
    // With a reset the base holds no old data, so a new OCTA is never compared with the OCT being
    // replaced.
    const ScanState base = reset ? scan().fresh() : scan();
    VolumeInstall install{.resetFlattening = true};
    if (g.oct) install.oct = g.oct;
    QString note = ctx.not_loaded_note;
    const auto addNote = [&note](const QString& more) { note = note.isEmpty() ? more : note + QStringLiteral(", ") + more; };
    bool octaRefused = false;
    if (g.octa) {
        // The group's own OCT goes before the loaded one as the partner to compare with.
        const ArrayPtr oct = g.oct ? g.oct : base.oct_data_raw;
        if (octaWins(oct, g.octa)) {
            // Example: OCT 100x512x400 and OCTA 100x256x400 open the question. If the OCTA wins,
            // the group's OCT is swapped for a null pointer; if not, the OCTA entry stays unset
            // and a note says so.
            if (oct && oct->shape() != g.octa->shape()) install.oct = ArrayPtr{};
            install.octa = g.octa;
        } else {
            octaRefused = true;
            addNote(QStringLiteral("OCTA not loaded: size does not match OCT"));
        }
        if (changedMeanwhile()) return;
    }
    ScanState next = base;
    if (install.oct || install.octa) next = next.withVolumes(install);
    // The second test skips the range when the OCT entry is the null pointer that removes the
    // volume.
    if (install.oct && *install.oct && g.oct_range) next.oct_data_range = *g.oct_range;
    if (install.octa && g.octa_range) next.octa_data_range = *g.octa_range;
    bool segInstalled = false;
    if (g.seg) {
        try {
            // The size comes from the state with the new volumes already in it. If this throws,
            // the assignment does not happen and the volumes are still installed without the
            // segmentation.
            next = next.withCurveSet(withVolumeSize(g.seg, next.volume_size));
            segInstalled = true;
        } catch (const qorvex::HostError& e) {
            qCWarning(lcStrataView, "Segmentation of %s not installed: %s", qUtf8Printable(path), e.what());
            addNote(QStringLiteral("segmentation not loaded: %1").arg(e.message()));
        }
    }
    // An OCT in the group always sets the OCT entry, so leaving here never follows a reset.
    if (!install.oct && !install.octa && !segInstalled) {
        notLoaded(note.isEmpty() ? nothingLoadedText(result.unread) : note);
        return;
    }
    if (reset) m_parts.resetForNewData();
    m_parts.store.install(next.withView(next.view, QStringLiteral("None")));
    m_parts.folders._remember_dir(path);
    // Compared by pointer with the installed state: an OCT that lost to the OCTA must not have its
    // path shown.
    if (g.oct && scan().oct_data_raw == g.oct) m_parts.loading.showPath(LoadKind::Oct, path);
    // A refused OCTA gets the earlier path back, as the field may already name the dropped file.
    if (g.octa) m_parts.loading.showPath(LoadKind::Octa, octaRefused ? ctx.prev_octa_path : path);
    if (segInstalled) m_parts.loading.showPath(LoadKind::Seg, path);
    applyDropTail(g.oct != nullptr);
    showLoaded(note);
}

// Two checks stand before the install: validate_curve judges the value itself, withCurveSet
// whether it suits the current scan. Either failure is logged, shown and returned as false.
bool Drops::_apply_curve_to_state(const qorvex::Value& curve_data, const QString& source_name) {
    QString why;
    const qorvex::CurveSetPtr set = qorvex::validate_curve(curve_data, &why);
    if (!set) {
        qCWarning(lcStrataView, "Segmentation from '%s' not installed: %s", qUtf8Printable(source_name), qUtf8Printable(why));
        m_status->showMessage(QStringLiteral("Segmentation from '%1' not loaded: %2").arg(source_name, why),
                                   STATUS_TIMEOUT_MS);
        return false;
    }
    ScanState next;
    try {
        next = scan().withCurveSet(withVolumeSize(set, scan().volume_size));
    } catch (const qorvex::HostError& e) {
        qCWarning(lcStrataView, "Segmentation from '%s' not installed: %s", qUtf8Printable(source_name), e.what());
        m_status->showMessage(QStringLiteral("Segmentation from '%1' not loaded: %2").arg(source_name, e.message()),
                                   STATUS_TIMEOUT_MS);
        return false;
    }
    m_parts.store.install(std::move(next));
    m_parts.transforms.showScanView();
    // Uses the size the set came with, not the one filled in by withVolumeSize; that is the
    // state's size anyway, which is also the fallback here.
    const qorvex::VolumeSize counts = scan().hasVolume() ? scan().volume_size : set->volume_size.value_or(scan().volume_size);
    m_parts.frames.showFrameCount(static_cast<int>(counts[0]));
    // Unlike applyDropTail, this sets the ROI limits even when a volume is loaded.
    m_parts.transforms.setRoiLimits(static_cast<int>(counts[1]));
    m_parts.transforms.finishViewChange();
    m_status->showMessage(QStringLiteral("Loaded segmentation data from '%1'").arg(source_name),
                               STATUS_CONFIRM_TIMEOUT_MS);
    return true;
}
