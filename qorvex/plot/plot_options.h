#pragma once
// Process-wide options of the 2-D view toolkit.

#include <QColor>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlot)

namespace qorvex::plot {

// Background of plot views made from now on. The modules set a dark grey
// with alpha 0x3c; callers pass a QColor built from components, since Qt
// reads an 8-digit hex text as #AARRGGBB, not #RRGGBBAA.
void setDefaultBackground(const QColor& color);
QColor defaultBackground();

}  // namespace qorvex::plot
