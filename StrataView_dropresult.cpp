// The install of a finished drop load ("oct", "octa", "seg" or "group") and
// of a curve set handed over as a value. Each builds the next state beside
// the current one and swaps it in whole.

#include "StrataView.h"
#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "loading/load_jobs.h"
#include "qorvex/core/errors.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QStatusBar>

using qorvex::ArrayPtr;
using namespace strataview::loading;

namespace {

// Signals stay blocked until the blocker leaves scope, so slots connected to the field do not take
// a path written by the program for one typed by the user.
void setTextBlocked(QLineEdit* field, const QString& text) {
    const QSignalBlocker blocker(field);
    field->setText(text);
}

// The workspace box no longer names the volume: a file replaced it.
void showNoWorkspaceItem(QComboBox* box) {
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(0);
}

// A set without a volume size takes the window's.
qorvex::CurveSetPtr withVolumeSize(const qorvex::CurveSetPtr& set, const qorvex::VolumeSize& size) {
    // A set that already has a size goes back as the same pointer. Otherwise the size is written
    // to a clone, since other holders of the pointer would see a change made to the set itself.
    if (set->volume_size) return set;
    qorvex::CurveSetPtr sized = set->clone();
    sized->volume_size = size;
    return sized;
}

}  // namespace

// Returns without touching the widgets when an OCT is present or when the OCTA has no frame or no
// row. An OCTA of 200 frames by 512 rows gives a total of 200, a frame maximum of 200, a top
// maximum of 511 and a bottom maximum of 512.
void StrataView::showLimitsOfOctaAlone() {
    const ArrayPtr& octa = m_scan.octa_data;
    if (m_scan.oct_data || !octa || octa->dim(0) < 1 || octa->dim(1) < 1) return;
    auto& u = *ui;
    const int frames = static_cast<int>(octa->dim(0));
    const int rows = static_cast<int>(octa->dim(1));
    u.lineEdit_totalFrame->setText(QString::number(frames));
    u.spinBox_frameIdx->setMaximum(frames);
    u.spinBox_roi_top->setMaximum(rows - 1);
    u.spinBox_roi_bot->setMaximum(rows);
}

// Shared ending of the drop branches. It reads its limits from m_scan, so installScan must have
// run before it.
void StrataView::applyDropTail(bool askResolution) {
    auto& u = *ui;
    showScanView();
    // The size comes from the curve set when no volume is loaded and the set has its own size, and
    // from m_scan.volume_size otherwise. Curves alone sized 100 by 400 thus give 100 frames, a top
    // maximum of 399 and a bottom maximum of 400.
    const qorvex::VolumeSize counts =
        m_scan.oct_data_raw ? m_scan.volume_size
                            : (m_scan.gCurve_data && m_scan.gCurve_data->volume_size && !m_scan.hasVolume()
                                   ? *m_scan.gCurve_data->volume_size
                                   : m_scan.volume_size);
    u.lineEdit_totalFrame->setText(QString::number(counts[0]));
    u.spinBox_frameIdx->setMaximum(static_cast<int>(counts[0]));
    if (!m_scan.hasVolume()) {
        u.spinBox_roi_top->setMaximum(static_cast<int>(counts[1]) - 1);
        u.spinBox_roi_bot->setMaximum(static_cast<int>(counts[1]));
    }
    // Has to follow the lines above: with an OCTA and no OCT, the array's own dimensions replace
    // the frame total and maximum just written.
    showLimitsOfOctaAlone();
    if (askResolution) updateResolutionDlg();
    finishViewChange();
    u.statusbar->showMessage(QStringLiteral("Data Loaded"), STATUS_TIMEOUT_MS);
    _update_data_status_bar();
}

// Each known type follows one order: reject an empty result, build the next state, install it,
// write the path fields, then run applyDropTail. Until the install, m_scan is only read, so an
// early return leaves the loaded data in place.
void StrataView::_apply_drop_load_result(LoadResult result, const LoadContext& ctx) {
    auto& u = *ui;
    const QString& path = ctx.file_path;
    const QString& type = ctx.file_type;
    // Taken before a size question can open, so that changedMeanwhile can tell whether another
    // install happened while the user was deciding.
    const quint64 generation = m_scan.generation;
    // A drop that installs nothing leaves the path fields as they were.
    const auto notLoaded = [&](const QString& text) {
        restorePathTexts(ctx);
        u.statusbar->showMessage(text, STATUS_TIMEOUT_MS);
    };
    // True when the data changed while a question was open: the result is dropped.
    const auto changedMeanwhile = [&] {
        if (m_scan.generation == generation) return false;
        notLoaded(QStringLiteral("Load discarded: the data changed while it was loading"));
        return true;
    };
    // "Data Loaded" with what else the status bar has to say.
    const auto showLoaded = [&](QString note) {
        // Must run after applyDropTail, whose plain "Data Loaded" it replaces. A note "a" and a
        // replaced text "b" show as "Data Loaded - a, b"; with both empty the plain message stays.
        if (const QString replaced = replacedValuesNote(result.replaced); !replaced.isEmpty())
            note = note.isEmpty() ? replaced : note + QStringLiteral(", ") + replaced;
        if (!note.isEmpty()) u.statusbar->showMessage(QStringLiteral("Data Loaded - ") + note, STATUS_TIMEOUT_MS);
    };
    // Asks which of an OCT and an OCTA of different shapes stays; true: the OCTA.
    const auto octaWins = [&](const ArrayPtr& oct, const ArrayPtr& octa) {
        // A missing side or equal shapes count as a win for the OCTA without a question. Callers
        // therefore compare the shapes again before they drop the OCT.
        return !oct || !octa || oct->shape() == octa->shape() || askOctaSizeMismatch(oct, octa);
    };

    if (type == QLatin1String("oct")) {
        if (!result.oct) {
            notLoaded(nothingLoadedText(result.unread));
            return;
        }
        // The new volume replaces everything: the window is reset only now
        // that the file was read.
        ScanState next = (ctx.reset ? m_scan.fresh() : m_scan).withVolumes({.oct = result.oct, .resetFlattening = true});
        if (result.oct_range) next.oct_data_range = *result.oct_range;
        // The reset comes after next is complete and before it is installed, so it cannot clear
        // the new volume.
        if (ctx.reset) _reset_for_new_data(false);
        installScan(std::move(next));
        _remember_dir(path);
        setTextBlocked(u.lineEdit_OCTFilename, path);
        showNoWorkspaceItem(u.comboBox_OCT);
        applyDropTail(true);
        showLoaded({});
        return;
    }

    if (type == QLatin1String("octa")) {
        if (!result.octa) {
            notLoaded(nothingLoadedText(result.unread));
            return;
        }
        VolumeInstall install{.octa = result.octa, .resetFlattening = true};
        if (!octaWins(m_scan.oct_data_raw, result.octa)) {
            notLoaded(QStringLiteral("OCTA not loaded: size does not match OCT"));
            return;
        }
        if (changedMeanwhile()) return;
        // An engaged optional holding a null pointer tells withVolumes to remove the OCT, while an
        // unset one leaves it alone. Reaching this line with different shapes means the user chose
        // the OCTA.
        if (m_scan.oct_data_raw && m_scan.oct_data_raw->shape() != result.octa->shape()) install.oct = ArrayPtr{};
        ScanState next = m_scan.withVolumes(install);
        if (result.octa_range) next.octa_data_range = *result.octa_range;
        installScan(std::move(next));
        _remember_dir(path);
        setTextBlocked(u.lineEdit_OCTAFilename, path);
        showNoWorkspaceItem(u.comboBox_OCTA);
        applyDropTail(false);
        showLoaded({});
        return;
    }

    if (type == QLatin1String("seg")) {
        if (!result.curve) {
            notLoaded(nothingLoadedText(result.unread));
            return;
        }
        ScanState next;
        try {
            // A throw here leaves m_scan as it was, because the result is built in next and
            // installed after the try block.
            next = m_scan.withCurveSet(withVolumeSize(result.curve, m_scan.volume_size));
        } catch (const qorvex::HostError& e) {
            qCWarning(lcStrataView, "Dropped segmentation %s not installed: %s", qUtf8Printable(path), e.what());
            notLoaded(QStringLiteral("Segmentation not loaded: %1").arg(e.message()));
            return;
        }
        installScan(next.withView(next.view, QStringLiteral("None")));
        _remember_dir(path);
        setTextBlocked(u.lineEdit_SegFilename, path);
        showNoWorkspaceItem(u.comboBox_Seg);
        applyDropTail(false);
        return;
    }

    if (type != QLatin1String("group")) {
        qCWarning(lcStrataView, "Unknown drop load type: %s", qUtf8Printable(type));
        return;
    }
    const GroupResult g = result.group.value_or(GroupResult{});
    if (!g.oct && !g.octa && !g.seg) {
        notLoaded(nothingLoadedText(result.unread));
        return;
    }
    // A new OCT volume replaces everything; the window is reset when it is installed.
    const bool reset = ctx.reset && g.oct;
    // Later steps derive from this copy, so a group that turns out to install nothing has changed
    // neither the data nor the window.
    const ScanState base = reset ? m_scan.fresh() : m_scan;
    VolumeInstall install{.resetFlattening = true};
    if (g.oct) install.oct = g.oct;
    QString note;
    bool octaRefused = false;
    if (g.octa) {
        // The OCTA is measured against the OCT that would stand beside it: the one from this file
        // if there is one, else the one already loaded.
        const ArrayPtr oct = g.oct ? g.oct : base.oct_data_raw;
        if (octaWins(oct, g.octa)) {
            // Choosing the OCTA also discards an OCT that came in the same file, since this
            // overwrites the pointer set above.
            if (oct && oct->shape() != g.octa->shape()) install.oct = ArrayPtr{};
            install.octa = g.octa;
        } else {
            octaRefused = true;
            note = QStringLiteral("OCTA not loaded: size does not match OCT");
        }
        if (changedMeanwhile()) return;
    }
    ScanState next = base;
    if (install.oct || install.octa) next = next.withVolumes(install);
    // The range is taken over only with its volume. A null install.oct means the OCT was given up,
    // and its range must not describe data that is gone.
    if (install.oct && *install.oct && g.oct_range) next.oct_data_range = *g.oct_range;
    if (install.octa && g.octa_range) next.octa_data_range = *g.octa_range;
    bool segInstalled = false;
    if (g.seg) {
        try {
            // The size is read from next, after the volumes went in, so curves without a size take
            // that of the new volume and not of the one being replaced.
            next = next.withCurveSet(withVolumeSize(g.seg, next.volume_size));
            segInstalled = true;
        } catch (const qorvex::HostError& e) {
            qCWarning(lcStrataView, "Segmentation of %s not installed: %s", qUtf8Printable(path), e.what());
            note = QStringLiteral("segmentation not loaded: %1").arg(e.message());
        }
    }
    if (!install.oct && !install.octa && !segInstalled) {
        notLoaded(note.isEmpty() ? nothingLoadedText(result.unread) : note);
        return;
    }
    if (reset) _reset_for_new_data(false);
    installScan(next.withView(next.view, QStringLiteral("None")));
    _remember_dir(path);
    // Compares pointers, not contents: the field names this file only if its OCT is what the
    // window now holds, which is false when the OCTA displaced it.
    if (g.oct && m_scan.oct_data_raw == g.oct) setTextBlocked(u.lineEdit_OCTFilename, path);
    if (g.octa) setTextBlocked(u.lineEdit_OCTAFilename, octaRefused ? ctx.prev_octa_path : path);
    if (segInstalled) setTextBlocked(u.lineEdit_SegFilename, path);
    applyDropTail(g.oct != nullptr);
    showLoaded(note);
}

// Returns false with the loaded data untouched if the value is no curve set or the state refuses
// it. Callers rely on that to name the source only after success.
bool StrataView::_apply_curve_to_state(const qorvex::Value& curve_data, const QString& source_name) {
    QString why;
    const qorvex::CurveSetPtr set = qorvex::validate_curve(curve_data, &why);
    if (!set) {
        qCWarning(lcStrataView, "Segmentation from '%s' not installed: %s", qUtf8Printable(source_name), qUtf8Printable(why));
        ui->statusbar->showMessage(QStringLiteral("Segmentation from '%1' not loaded: %2").arg(source_name, why),
                                   STATUS_TIMEOUT_MS);
        return false;
    }
    ScanState next;
    try {
        next = m_scan.withCurveSet(withVolumeSize(set, m_scan.volume_size));
    } catch (const qorvex::HostError& e) {
        qCWarning(lcStrataView, "Segmentation from '%s' not installed: %s", qUtf8Printable(source_name), e.what());
        ui->statusbar->showMessage(QStringLiteral("Segmentation from '%1' not loaded: %2").arg(source_name, e.message()),
                                   STATUS_TIMEOUT_MS);
        return false;
    }
    installScan(std::move(next));
    showScanView();
    // The set here is the validated one, not the copy that withVolumeSize may have made, so its
    // size can still be missing and needs the fallback.
    const qorvex::VolumeSize counts = m_scan.hasVolume() ? m_scan.volume_size : set->volume_size.value_or(m_scan.volume_size);
    ui->lineEdit_totalFrame->setText(QString::number(counts[0]));
    ui->spinBox_frameIdx->setMaximum(static_cast<int>(counts[0]));
    ui->spinBox_roi_top->setMaximum(static_cast<int>(counts[1]) - 1);
    ui->spinBox_roi_bot->setMaximum(static_cast<int>(counts[1]));
    finishViewChange();
    ui->statusbar->showMessage(QStringLiteral("Loaded segmentation data from '%1'").arg(source_name),
                               STATUS_CONFIRM_TIMEOUT_MS);
    return true;
}
