// Pointer read-outs in the main window's status bar, and Ctrl-hover moves of
// the frame and of the slow-scan cut.
//
// Pointer positions arrive in the image's pixel coordinates, pixel centres at
// whole numbers, and are rounded half to even to the pixel under the
// pointer. A position that is not finite or lies beyond any index counts as
// no position: the read-outs go back to their idle texts.

#include "StrataPanel/PanelInteraction.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/enface_geometry.h"

#include "qorvex/core/dtype.h"
#include "qorvex/plot/image_item.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStringList>

#include <array>

namespace {

const QString kIdlePosition = QStringLiteral("x , y ");
const QString kIdlePixel = QStringLiteral("index: ");

// An element's text: "%g" for floating-point elements, plain decimal for
// integers, True/False for booleans.
QString elementText(const qorvex::NdArray& image, std::span<const std::int64_t> index, bool inVector) {
    QString text;
    qorvex::visitDType(image.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T v = image.at<T>(index);
        if constexpr (std::is_same_v<T, bool>) text = v ? QStringLiteral("True") : QStringLiteral("False");
        else if constexpr (std::is_floating_point_v<T>)
            text = inVector ? QString::asprintf("%g", static_cast<double>(v))
                            : QString::number(static_cast<double>(v), 'f', 2);
        else text = QString::number(v);
    });
    return text;
}

}  // namespace

std::optional<QString> StrataPanel::_pixel_value_text(const qorvex::ArrayPtr& image, int x, int y) {
    if (!image || image->ndim() < 2 || image->ndim() > 3) return std::nullopt;
    if (x < 0 || y < 0 || y >= image->dim(0) || x >= image->dim(1)) return std::nullopt;
    if (image->ndim() == 2) {
        const std::array<std::int64_t, 2> index{y, x};
        return kIdlePixel + elementText(*image, index, false);
    }
    QStringList parts;
    for (std::int64_t c = 0; c < image->dim(2); ++c) {
        const std::array<std::int64_t, 3> index{y, x, c};
        parts << elementText(*image, index, true);
    }
    return kIdlePixel + QStringLiteral("[%1]").arg(parts.join(QStringLiteral(", ")));
}

bool StrataPanel::_isCtrlPressed() const {
    const Qt::KeyboardModifiers modifiers =
        keyboardModifiersSource ? keyboardModifiersSource() : QGuiApplication::keyboardModifiers();
    return modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::MetaModifier);
}

void StrataPanel::onPlotHoverLeft() {
    if (!parentWindow) return;
    if (QLabel* label = parentWindow->status_mouse_pos()) label->setText(kIdlePosition);
    if (QLabel* label = parentWindow->status_pixel_value_pos()) label->setText(kIdlePixel);
}

void StrataPanel::_update_mouse_status(const QString& source, qorvex::plot::ImageItem* item, std::optional<QPointF> pos,
                                       std::optional<QPoint> native_pos) {
    if (!parentWindow) return;
    QLabel* position = parentWindow->status_mouse_pos();
    QLabel* pixel = parentWindow->status_pixel_value_pos();
    if (!position || !pixel) return;
    const std::optional<int> x = pos ? strata_panel::roundedIndex(pos->x()) : std::nullopt;
    const std::optional<int> y = pos ? strata_panel::roundedIndex(pos->y()) : std::nullopt;
    if (!x || !y) {
        onPlotHoverLeft();
        return;
    }
    const std::optional<QString> value = _pixel_value_text(item ? item->image() : nullptr, *x, *y);
    const QPoint shown = native_pos ? *native_pos : QPoint(*x, *y);
    position->setText(QStringLiteral("%1: %2x, %3y").arg(source).arg(shown.x()).arg(shown.y()));
    pixel->setText(value ? *value : kIdlePixel);
}

void StrataPanel::onBframeAMousePos(std::optional<QPointF> pos) {
    _update_mouse_status(QStringLiteral("B-Frame A"), imgItem_bframe_oct_a, pos);
    if (bframe_b_type != QLatin1String("Slow") || !_isCtrlPressed() || !pos) return;
    if (const auto column = strata_panel::roundedIndex(pos->x())) _setSlowScanIdx(*column, true);
}

void StrataPanel::onBframeBMousePos(std::optional<QPointF> pos) {
    _update_mouse_status(QStringLiteral("B-Frame B"), imgItem_bframe_oct_b, pos);
    if (bframe_b_type != QLatin1String("Slow") || !_isCtrlPressed() || !pos) return;
    // The slow cut runs along the frames: the column under the pointer is a
    // 0-based frame.
    if (const auto column = strata_panel::roundedIndex(pos->x())) _setFrameIdxFromIndicator(double(*column) + 1.0);
}

void StrataPanel::onEnfaceMousePos(std::optional<QPointF> pos) {
    const std::optional<QPoint> native =
        strata_enface::nativePosition(pos, _enface_ascan_scale, _enface_frame_scale, isTranspose);
    _update_mouse_status(QStringLiteral("Enface"), imgItem_enface, pos, native);
}
