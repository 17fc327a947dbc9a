// What the components read of the host and write to it: the shown volumes,
// the frame, the slow-scan extent and the pointer read-outs.

#include "StrataPanel/HostReads.h"
#include "StrataPanel/PanelInteraction.h"

#include "qorvex/core/dtype.h"
#include "qorvex/plot/image_item.h"

#include <QLabel>
#include <QSpinBox>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

const QString kIdlePosition = QStringLiteral("x , y ");
// Also the prefix of each value text, so the label keeps its form when the pointer leaves.
const QString kIdlePixel = QStringLiteral("index: ");

// An element's text: "%g" for floating-point elements, plain decimal for
// integers, True/False for booleans.
QString elementText(const qorvex::NdArray& image, std::span<const std::int64_t> index, bool inVector) {
    QString text;
    // The visitor supplies the C++ type that matches the image's dtype, which at<T> needs to read
    // the element.
    qorvex::visitDType(image.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T v = image.at<T>(index);
        // Booleans are tested first because they would otherwise print as 1 or 0. A floating-point
        // element standing alone gets two decimals, one inside a vector gets "%g": 0.12345 reads
        // "0.12" alone and "0.12345" among channels.
        if constexpr (std::is_same_v<T, bool>) text = v ? QStringLiteral("True") : QStringLiteral("False");
        else if constexpr (std::is_floating_point_v<T>)
            text = inVector ? QString::asprintf("%g", static_cast<double>(v))
                            : QString::number(static_cast<double>(v), 'f', 2);
        else text = QString::number(v);
    });
    return text;
}

// Limits for clamping a double before its cast to int, since casting a value outside the int range
// is undefined.
constexpr double kIntMin = std::numeric_limits<int>::min();
constexpr double kIntMax = std::numeric_limits<int>::max();

}  // namespace

std::optional<QString> strata_panel::_pixel_value_text(const qorvex::ArrayPtr& image, int x, int y) {
    if (!image || image->ndim() < 2 || image->ndim() > 3) return std::nullopt;
    // Rows are axis 0 and columns axis 1, so y is checked against dim(0) and x against dim(1), and
    // the indices below are built as {y, x}.
    if (x < 0 || y < 0 || y >= image->dim(0) || x >= image->dim(1)) return std::nullopt;
    if (image->ndim() == 2) {
        const std::array<std::int64_t, 2> index{y, x};
        return kIdlePixel + elementText(*image, index, false);
    }
    QStringList parts;
    // The third axis is read as channels: three integer channels 12, 40 and 255 give "index: [12,
    // 40, 255]".
    for (std::int64_t c = 0; c < image->dim(2); ++c) {
        const std::array<std::int64_t, 3> index{y, x, c};
        parts << elementText(*image, index, true);
    }
    return kIdlePixel + QStringLiteral("[%1]").arg(parts.join(QStringLiteral(", ")));
}

std::pair<qorvex::ArrayPtr, qorvex::ArrayPtr> strata_panel::shownVolumes(const PanelHost* host) {
    if (!host) return {};
    if (host->flattenedView()) return {host->oct_data_flatten(), host->octa_data_flatten()};
    return {host->oct_data(), host->octa_data()};
}

int strata_panel::hostFrameIndex(const PanelHost* host) {
    QSpinBox* spin = host ? host->spinBox_frameIdx() : nullptr;
    // The box counts frames from 1, so a value of 5 gives index 4.
    return spin ? spin->value() - 1 : 0;
}

int strata_panel::slowAscanCount(const PanelHost* host) {
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    // A-scans are axis 2 of the volume but axis 1 of a boundary, which has no depth axis. Both
    // sizes are limited to the int range before they are narrowed. A volume with fewer than three
    // axes falls through to the first curve of the set.
    if (const qorvex::ArrayPtr oct = shownVolumes(host).first; oct && oct->ndim() >= 3)
        return static_cast<int>(std::min(oct->dim(2), kMax));
    const qorvex::CurveSetPtr set = host ? host->gCurve_data() : nullptr;
    if (set && !set->curves.empty()) {
        const qorvex::ArrayPtr& first = set->curves.front().second;
        if (first && first->ndim() >= 2) return static_cast<int>(std::min(first->dim(1), kMax));
    }
    return 1;
}

void strata_panel::_setFrameIdxFromIndicator(PanelHost* host, double frame_idx) {
    QSpinBox* spin = host ? host->spinBox_frameIdx() : nullptr;
    // NaN and infinities are turned away here, because clamping would let a NaN through to the
    // cast below.
    if (!spin || !std::isfinite(frame_idx)) return;
    // The fraction is cut off, not rounded: 7.9 selects frame 7. The box then applies its own
    // range in setValue.
    const int frame = static_cast<int>(std::clamp(std::trunc(frame_idx), kIntMin, kIntMax));
    // An unchanged frame ends here, so moving the indicator within one row schedules no browse
    // refresh.
    if (frame == spin->value()) return;
    // While browsing, the box's signals are held back so that its listeners don't start their
    // usual work for each step; the scheduled refresh takes over the redraw.
    if (host->_isCtrlBrowseActive()) {
        spin->blockSignals(true);
        spin->setValue(frame);
        spin->blockSignals(false);
        host->_scheduleBrowseRefresh();
    } else {
        spin->setValue(frame);
    }
}

void strata_panel::onPlotHoverLeft(PanelHost* host) {
    if (!host) return;
    if (QLabel* label = host->status_mouse_pos()) label->setText(kIdlePosition);
    if (QLabel* label = host->status_pixel_value_pos()) label->setText(kIdlePixel);
}

void strata_panel::_update_mouse_status(PanelHost* host, const QString& source, const qorvex::plot::ImageItem* item,
                                        std::optional<QPointF> pos, std::optional<QPoint> native_pos) {
    if (!host) return;
    QLabel* position = host->status_mouse_pos();
    QLabel* pixel = host->status_pixel_value_pos();
    if (!position || !pixel) return;
    // A missing position and one that rounds to no index are treated alike: both labels go idle.
    const std::optional<int> x = pos ? strata_panel::roundedIndex(pos->x()) : std::nullopt;
    const std::optional<int> y = pos ? strata_panel::roundedIndex(pos->y()) : std::nullopt;
    if (!x || !y) {
        onPlotHoverLeft(host);
        return;
    }
    // The lookup uses the position in the item's own image, never the native one, which may belong
    // to a grid of another size.
    const std::optional<QString> value = _pixel_value_text(item ? item->image() : nullptr, *x, *y);
    const QPoint shown = native_pos ? *native_pos : QPoint(*x, *y);
    position->setText(QStringLiteral("%1: %2x, %3y").arg(source).arg(shown.x()).arg(shown.y()));
    // Outside the image, or without one, only the value goes idle; the position is still shown.
    pixel->setText(value ? *value : kIdlePixel);
}
