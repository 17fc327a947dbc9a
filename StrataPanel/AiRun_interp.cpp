// Key-frame interpolation of hand-corrected boundaries: the marks of the
// corrected cells, the re-drawing between key frames after a correction, and
// the two buttons that switch it and restart the marks.

#include "StrataPanel/KeyFrameInterpolation.h"
#include "StrataPanel/AiRun.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"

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

void AiRun::onRunInterpolation() {
    const qorvex::CurveSetPtr set = m_host ? m_host->gCurve_data() : nullptr;
    if (enableInterpolation && set) interp_key_curve_ranges = emptyMarks(*set);
    emit redrawRequested(UpdateUIItems{.enfaceA_interp = true});
}

void AiRun::onSwitchInterpolation() {
    enableInterpolation = !enableInterpolation;
    if (const qorvex::CurveSetPtr set = m_host ? m_host->gCurve_data() : nullptr)
        interp_key_curve_ranges = emptyMarks(*set);
    showInterpolationState();
    emit redrawRequested(UpdateUIItems{.enfaceA_interp = true});
}

void AiRun::showInterpolationState() {
    const QString state = enableInterpolation ? QStringLiteral("ON") : QStringLiteral("OFF");
    m_controls.interpolationSwitch->setText(QStringLiteral("Interpolation: ") + state);
    if (auto icon = StrataPanel::getIcon(state)) m_controls.interpolationSwitch->setIcon(*icon);
    m_controls.interpolationRestart->setEnabled(enableInterpolation);
    if (auto icon = StrataPanel::getIcon(enableInterpolation ? QStringLiteral("run") : QStringLiteral("run-disabled")))
        m_controls.interpolationRestart->setIcon(*icon);
    m_controls.interpolationStep->setEnabled(!enableInterpolation);
}

void AiRun::reset() {
    interp_key_curve_ranges.reset();
    enableInterpolation = false;
    showInterpolationState();
}

int AiRun::interpolationStep() const { return m_controls.interpolationStep->value(); }

void AiRun::_update_interp_regions(const QString& key, int frame, double firstAscan, double endAscan) {
    if (!interp_key_curve_ranges || !m_host) return;
    const auto found = interp_key_curve_ranges->find(key);
    if (found == interp_key_curve_ranges->end()) return;
    const qorvex::CurveSetPtr set = m_host->gCurve_data();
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
    const ArrayPtr offset = m_host->flattenedView() ? set->flatten_offset : nullptr;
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
                                                                    m_controls.interpolationStep->value());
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
    emit redrawRequested(UpdateUIItems{.enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true});
}
