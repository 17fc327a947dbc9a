// Key-frame interpolation of hand-corrected boundaries: the marks of the
// corrected cells, the re-drawing between key frames after a correction, and
// the two buttons that switch it and restart the marks.

#include "StrataPanel/KeyFrameInterpolation.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include <QPushButton>
#include <QSpinBox>

using qorvex::ArrayPtr;

namespace {

ArrayPtr zeroMarks(const qorvex::NdArray& curve) { return qorvex::NdArray::zeros(qorvex::DType::UInt8, curve.shape()); }

// An all-zero marks grid per boundary of the active set.
std::map<QString, ArrayPtr> emptyMarks(const qorvex::CurveSet& set) {
    std::map<QString, ArrayPtr> marks;
    for (const auto& [key, curve] : set.curves)
        if (curve) marks[key] = zeroMarks(*curve);
    return marks;
}

// A private float64 copy of a frames x A-scans array.
std::vector<double> doubles(const qorvex::NdArray& a) { return a.toVector<double>(); }

}  // namespace

void StrataPanel::onRunInterpolation() {
    const qorvex::CurveSetPtr set = parentWindow ? parentWindow->gCurve_data() : nullptr;
    if (enableInterpolation && set) interp_key_curve_ranges = emptyMarks(*set);
    _refreshGUI(UpdateUIItems{.enfaceA_interp = true});
}

void StrataPanel::onSwitchInterpolation() {
    enableInterpolation = !enableInterpolation;
    if (const qorvex::CurveSetPtr set = parentWindow ? parentWindow->gCurve_data() : nullptr)
        interp_key_curve_ranges = emptyMarks(*set);
    auto& cp = *controlPanel;
    const QString state = enableInterpolation ? QStringLiteral("ON") : QStringLiteral("OFF");
    cp.pushButton_Switch_Interp->setText(QStringLiteral("Interpolation: ") + state);
    if (auto icon = getIcon(state)) cp.pushButton_Switch_Interp->setIcon(*icon);
    cp.pushButton_Restart_Interp->setEnabled(enableInterpolation);
    if (auto icon = getIcon(enableInterpolation ? QStringLiteral("run") : QStringLiteral("run-disabled")))
        cp.pushButton_Restart_Interp->setIcon(*icon);
    cp.spinBox_Interp_step->setEnabled(!enableInterpolation);
    _refreshGUI(UpdateUIItems{.enfaceA_interp = true});
}

void StrataPanel::_update_interp_regions(const QString& key, int frame, double firstAscan, double endAscan) {
    if (!interp_key_curve_ranges || !parentWindow) return;
    const auto found = interp_key_curve_ranges->find(key);
    if (found == interp_key_curve_ranges->end()) return;
    const qorvex::CurveSetPtr set = parentWindow->gCurve_data();
    const ArrayPtr stored = set ? set->curve(key) : nullptr;
    if (!stored || stored->ndim() != 2 || stored->size() == 0) return;

    // The marks were made for the set active when they were last reset; a
    // set of another shape (another view, new data) starts them afresh.
    ArrayPtr marksArray = found->second;
    if (!marksArray || marksArray->shape() != stored->shape()) {
        qCDebug(lcStrataPanel, "Interpolation marks of %s reset: %s does not fit the curve %s", qUtf8Printable(key),
                qUtf8Printable(marksArray ? marksArray->shapeText() : QStringLiteral("(none)")),
                qUtf8Printable(stored->shapeText()));
        marksArray = zeroMarks(*stored);
    }
    const int F = static_cast<int>(stored->dim(0)), W = static_cast<int>(stored->dim(1));

    // With the flattened view shown, the interpolation runs on the rows of
    // the flattened volume.
    const ArrayPtr offset = parentWindow->flattenedView() ? set->flatten_offset : nullptr;
    if (offset && offset->shape() != stored->shape()) {
        qCDebug(lcStrataPanel, "Interpolation of %s skipped: the flatten offset %s does not fit the curve %s",
                qUtf8Printable(key), qUtf8Printable(offset->shapeText()), qUtf8Printable(stored->shapeText()));
        return;
    }
    const std::vector<double> original = doubles(*stored);
    const std::vector<double> shift = offset ? doubles(*offset) : std::vector<double>{};
    std::vector<double> working = original;
    for (std::size_t i = 0; i < shift.size(); ++i) working[i] += shift[i];

    std::vector<std::uint8_t> marks = marksArray->toVector<std::uint8_t>();
    const strataview::interp::CorrectedCells cells =
        strataview::interp::normaliseRange(frame, firstAscan, endAscan, F, W);
    const auto stretches = strataview::interp::interpolateKeyFrames({working, marks, F, W}, cells,
                                                                    controlPanel->spinBox_Interp_step->value());
    (*interp_key_curve_ranges)[key] = qorvex::NdArray::fromVector<std::uint8_t>(stored->shape(), marks);

    if (!stretches.empty()) {
        // Only the cells drawn change; the rest keep their stored values exactly.
        std::vector<double> next = original;
        for (const auto& s : stretches)
            for (int f = s.from + 1; f < s.to; ++f) {
                const std::size_t i = static_cast<std::size_t>(f) * static_cast<std::size_t>(W) +
                                      static_cast<std::size_t>(s.column);
                next[i] = offset ? working[i] - shift[i] : working[i];
            }
        ArrayPtr updated = qorvex::NdArray::fromVector<double>(stored->shape(), next);
        if (stored->dtype() != qorvex::DType::Float64) updated = updated->astype(stored->dtype());
        set->setCurve(key, std::move(updated));
    }
    _refreshGUI(UpdateUIItems{.enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true});
}
