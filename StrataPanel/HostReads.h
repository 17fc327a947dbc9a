#pragma once
// What the panel's components read of the host window, and the two things
// they write to it (its frame and its pointer read-outs), as free functions
// over PanelHost. Each accepts a null host.

#include "StrataPanel/PanelHost.h"

#include "qorvex/core/ndarray.h"

#include <QPoint>
#include <QPointF>
#include <QString>

#include <optional>
#include <utility>

namespace qorvex::plot {
class ImageItem;
}

namespace strata_panel {

// The OCT and OCTA volumes the host shows: the flattened ones on a
// flattened view.
std::pair<qorvex::ArrayPtr, qorvex::ArrayPtr> shownVolumes(const PanelHost* host);
// The host's frame, 0-based; 0 without a frame box.
int hostFrameIndex(const PanelHost* host);
// How many A-scans the slow-scan cut steps through: the OCT volume's, else
// the active curve set's, else 1.
int slowAscanCount(const PanelHost* host);
// Moves the host's frame to the 1-based `frame_idx` (its fraction dropped);
// while the host Ctrl-browses, silently and with a browse redraw.
void _setFrameIdxFromIndicator(PanelHost* host, double frame_idx);

// Pointer read-outs in the host's status bar. Pointer positions arrive in the
// image's pixel coordinates and are rounded to the pixel under the pointer;
// a position that is no index sets the idle texts.
void _update_mouse_status(PanelHost* host, const QString& source, const qorvex::plot::ImageItem* item,
                          std::optional<QPointF> pos, std::optional<QPoint> native_pos = std::nullopt);
void onPlotHoverLeft(PanelHost* host);
// The read-out text of the element at column x, row y; none outside the image.
std::optional<QString> _pixel_value_text(const qorvex::ArrayPtr& image, int x, int y);

}  // namespace strata_panel
