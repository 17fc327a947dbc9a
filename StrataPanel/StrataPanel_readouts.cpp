// Pointer read-outs in the main window's status bar, and Ctrl-hover moves of
// the frame and of the slow-scan cut.

#include "StrataPanel/StrataPanel.h"

void StrataPanel::onBframeAMousePos(std::optional<QPointF> /*pos*/) {}

void StrataPanel::onBframeBMousePos(std::optional<QPointF> /*pos*/) {}

void StrataPanel::onEnfaceMousePos(std::optional<QPointF> /*pos*/) {}

void StrataPanel::onPlotHoverLeft() {}

bool StrataPanel::_isCtrlPressed() const { return false; }

void StrataPanel::_update_mouse_status(const QString& /*source*/, qorvex::plot::ImageItem* /*item*/,
                                       std::optional<QPointF> /*pos*/, std::optional<QPoint> /*native_pos*/) {}

std::optional<QString> StrataPanel::_pixel_value_text(const qorvex::ArrayPtr& /*image*/, int /*x*/, int /*y*/) {
    return std::nullopt;
}
