#pragma once
// The pieces the panel's 2-D views are made of: a toolbar colour bar and its
// holder, a plot view, the plot shape of an image view, and an image item's
// array as the workspace takes it.

#include "qorvex/core/ndarray.h"
#include "qorvex/plot/colormap.h"

#include <QString>

#include <functional>

class QWidget;
namespace qorvex::plot {
class ColorBar;
class ImageItem;
class PlotItem;
class PlotView;
}  // namespace qorvex::plot

namespace strata_panel {

// A horizontal, non-interactive bar over 0..255 without its axis.
qorvex::plot::ColorBar* makeBar(qorvex::plot::ColorMapPtr map);
// A holder without margins, 22 px high, at most `maxWidth` wide (0: any width).
QWidget* makeBarHolder(qorvex::plot::ColorBar* bar, int maxWidth);
qorvex::plot::PlotView* makeView();
// Locked aspect, rows down, no axes.
void shapePlot(qorvex::plot::PlotItem* plot);
std::function<qorvex::ArrayPtr()> imageOf(qorvex::plot::ImageItem* item);

}  // namespace strata_panel

// The colour-map menus' style sheet.
QString colorMapMenuStyleSheet(bool dark);
