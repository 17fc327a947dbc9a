/*
 * Keeps one background colour for the process, black until set, in a function-local static created
 * on first use.
 */
#include "qorvex/plot/plot_options.h"

Q_LOGGING_CATEGORY(lcPlot, "qorvex.plot")

namespace qorvex::plot {

namespace {
QColor& background() {
    static QColor color(Qt::black);
    return color;
}
}  // namespace

void setDefaultBackground(const QColor& color) { background() = color; }
QColor defaultBackground() { return background(); }

}  // namespace qorvex::plot
