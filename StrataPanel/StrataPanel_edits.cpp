// Boundary edits made in B-frame B, written back into the active curve set.
//
// An edit is checked whole before anything changes: a boundary, frame,
// curve or flatten offset that does not fit the active set is refused with a
// warning, and neither the slab selection nor the set is touched. The edited
// boundary is stored as float64, so an integer array read from a file does
// not truncate the edit. The slow cut of B-frame B has one value per frame,
// not per A-scan: its edits are never written.
//
// The interpolation marks of an edit go to the edited boundary, and only
// when its curve was stored: the plot sends the curve before its range.

#include "StrataPanel/PanelInteraction.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/core/dtype.h"

#include <QComboBox>
#include <QSpinBox>

#include <cmath>
#include <cstring>
#include <utility>

namespace {

bool refuse(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

// The stored boundary as a fresh float64 array of the same shape.
qorvex::ArrayPtr float64Copy(const qorvex::NdArray& stored, std::span<const double> row, std::int64_t frame,
                             std::span<const double> offsetRow, double offset) {
    qorvex::ArrayBuilder out(qorvex::DType::Float64, stored.shape(), qorvex::Buffer::Uninitialized{});
    double* dst = out.data<double>();
    if (stored.dtype() == qorvex::DType::Float64 && stored.isContiguous()) {
        std::memcpy(dst, stored.origin<double>(), static_cast<std::size_t>(stored.size()) * sizeof(double));
    } else {
        qorvex::visitDType(stored.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            double* p = dst;
            qorvex::forEachRun<T>(stored, [&](const T* src, std::int64_t stride, std::int64_t n) {
                for (std::int64_t i = 0; i < n; ++i) *p++ = static_cast<double>(src[i * stride]);
            });
        });
    }
    double* target = dst + frame * stored.dim(1);
    for (std::size_t i = 0; i < row.size(); ++i) target[i] = row[i] - (offsetRow.empty() ? offset : offsetRow[i]);
    return std::move(out).finish();
}

}  // namespace

std::optional<strata_panel::RowEdit> strata_panel::editedBoundaryRow(const qorvex::CurveSet& set, int idx, int frame,
                                                                     std::span<const double> curve, bool flattened,
                                                                     QString* why) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= set.curves.size()) {
        refuse(why, QStringLiteral("boundary %1 is not one of the %2 boundaries").arg(idx).arg(set.curves.size()));
        return std::nullopt;
    }
    const auto& [key, stored] = set.curves[static_cast<std::size_t>(idx)];
    if (!stored || stored->ndim() != 2) {
        refuse(why, QStringLiteral("boundary %1 holds no frames x A-scans array").arg(key));
        return std::nullopt;
    }
    if (frame < 0 || frame >= stored->dim(0)) {
        refuse(why, QStringLiteral("frame %1 is not one of the %2 frames of %3")
                        .arg(frame + 1).arg(stored->dim(0)).arg(key));
        return std::nullopt;
    }
    if (static_cast<std::int64_t>(curve.size()) != stored->dim(1)) {
        refuse(why, QStringLiteral("the edited curve has %1 A-scans, %2 holds %3")
                        .arg(curve.size()).arg(key).arg(stored->dim(1)));
        return std::nullopt;
    }
    for (double v : curve)
        if (std::isinf(v)) {
            refuse(why, QStringLiteral("the edited curve of %1 holds an infinite depth").arg(key));
            return std::nullopt;
        }
    double offset = 0.0;
    std::vector<double> offsetRow;
    if (flattened && set.flatten_offset) {
        const qorvex::NdArray& o = *set.flatten_offset;
        if (o.ndim() != 2 && o.size() == 1) {
            offset = o.toVector<double>().front();
        } else if (o.ndim() == 2 && frame < o.dim(0) && o.dim(1) == stored->dim(1)) {
            offsetRow = o.take(0, frame)->toVector<double>();
        } else {
            refuse(why, QStringLiteral("the flatten offset of shape %1 has no row of %2 A-scans for frame %3")
                            .arg(o.shapeText()).arg(stored->dim(1)).arg(frame + 1));
            return std::nullopt;
        }
    }
    return RowEdit{key, float64Copy(*stored, curve, frame, offsetRow, offset)};
}

std::optional<strata_panel::InterpRegion> strata_panel::editedRegion(const qorvex::CurveSet& set, int idx, int frame,
                                                                     QPair<double, double> bounds) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= set.curves.size()) return std::nullopt;
    const auto& [key, stored] = set.curves[static_cast<std::size_t>(idx)];
    if (!stored || stored->ndim() != 2 || frame < 0 || frame >= stored->dim(0)) return std::nullopt;
    if (!std::isfinite(bounds.first) || !std::isfinite(bounds.second)) return std::nullopt;
    return InterpRegion{key, frame, bounds.first, bounds.second};
}

void StrataPanel::_on_SegData_Edited(int idx, QVector<double> curve) {
    _stored_edit_idx.reset();
    if (!parentWindow) return;
    if (bframe_b_type == QLatin1String("Slow")) {
        qCWarning(lcStrataPanel, "A boundary edit in the slow-scan view is not stored");
        return;
    }
    const qorvex::CurveSetPtr set = parentWindow->gCurve_data();
    QSpinBox* spin = parentWindow->spinBox_frameIdx();
    if (!set || !spin) {
        qCWarning(lcStrataPanel, "Boundary edit not stored: no active segmentation");
        return;
    }
    QString why;
    const auto edit = strata_panel::editedBoundaryRow(*set, idx, spin->value() - 1,
                                                      std::span<const double>(curve.constData(), curve.size()),
                                                      parentWindow->flattenedView(), &why);
    if (!edit) {
        qCWarning(lcStrataPanel, "Boundary edit not stored: %s", qUtf8Printable(why));
        return;
    }
    _set_slab_by_key(edit->key);
    set->setCurve(edit->key, edit->values);
    _stored_edit_idx = idx;
    _refreshGUI(UpdateUIItems{.bframeA_curve = true, .enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true});
}

void StrataPanel::_on_CurveEdit_range_changed(int idx, QPair<double, double> bounds) {
    const bool stored = std::exchange(_stored_edit_idx, std::nullopt) == idx;
    if (!enableInterpolation || !parentWindow || bframe_b_type == QLatin1String("Slow")) return;
    if (!stored) {
        qCWarning(lcStrataPanel, "Edited range of boundary %d not marked for interpolation: its edit was not stored",
                  idx);
        return;
    }
    const qorvex::CurveSetPtr set = parentWindow->gCurve_data();
    QSpinBox* spin = parentWindow->spinBox_frameIdx();
    if (!set || !spin) return;
    const auto region = strata_panel::editedRegion(*set, idx, spin->value() - 1, bounds);
    if (!region) {
        qCWarning(lcStrataPanel,
                  "Edited range of boundary %d not marked for interpolation: it does not fit the segmentation", idx);
        return;
    }
    if (interpRegionObserver) interpRegionObserver(region->key, region->frame, region->firstAscan, region->lastAscan);
    // The plot names the last A-scan it corrected; the marks run to the end
    // just past it.
    _update_interp_regions(region->key, region->frame, region->firstAscan, region->lastAscan + 1.0);
}

void StrataPanel::_on_CurveEditorType_Changed(const QString& editorType) {
    QComboBox* box = controlPanel->comboBox_corrector;
    box->blockSignals(true);
    box->setCurrentText(editorType.left(1).toUpper() + editorType.mid(1).toLower());
    box->blockSignals(false);
}
