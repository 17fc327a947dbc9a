/*
 * Draws a polyline from two coordinate arrays. Setting data stores the arrays and rebuilds a
 * cached painter path; painting, bounds and segment count read that path, not the arrays.
 */
#include "qorvex/plot/plot_data_item.h"

#include "qorvex/core/errors.h"

#include <QPainter>

#include <cmath>

namespace qorvex::plot {

QPen makePen(const QColor& color, double width, Qt::PenStyle style) {
    QPen pen(color, width, style);
    pen.setCosmetic(true);
    return pen;
}

PlotDataItem::PlotDataItem(QGraphicsItem* parent) : PlotDataItem(makePen(Qt::white), parent) {}

PlotDataItem::PlotDataItem(const QPen& pen, QGraphicsItem* parent) : DataItem(parent) { setPen(pen); }

void PlotDataItem::setData(QVector<double> xs, QVector<double> ys) {
    // Checked before anything is stored, so a failed call leaves the old line intact.
    if (xs.size() != ys.size())
        throw ValueError(QStringLiteral("x and y data differ in length (%1 and %2)").arg(xs.size()).arg(ys.size()));
    m_xs = std::move(xs);
    m_ys = std::move(ys);
    rebuild();
}

void PlotDataItem::setData(QVector<double> ys) {
    QVector<double> xs(ys.size());
    for (qsizetype i = 0; i < xs.size(); ++i) xs[i] = static_cast<double>(i);
    setData(std::move(xs), std::move(ys));
}

void PlotDataItem::setPen(QPen pen) {
    // Applied again because a caller's pen need not come from makePen().
    pen.setCosmetic(true);
    m_pen = pen;
    update();
}

void PlotDataItem::rebuild() {
    // Must precede the path change, since the scene still needs the old bounds to update its
    // index.
    prepareGeometryChange();
    m_path = QPainterPath();
    bool open = false;
    for (qsizetype i = 0; i < m_xs.size(); ++i) {
        const double x = m_xs[i], y = m_ys[i];
        if (!std::isfinite(x) || !std::isfinite(y)) {
            // The next finite point starts a new sub-path: y = 1, 2, NaN, 4 gives move, line,
            // skip, move, and segmentCount() returns 1.
            open = false;
            continue;
        }
        if (open) m_path.lineTo(x, y);
        else m_path.moveTo(x, y);
        open = true;
    }
    update();
    // Emitted last, because listeners read the new bounds at once.
    emit boundsChanged();
}

int PlotDataItem::segmentCount() const {
    int count = 0;
    int runLength = 0;
    for (int i = 0; i < m_path.elementCount(); ++i) {
        if (m_path.elementAt(i).isMoveTo()) {
            if (runLength >= 2) ++count;
            runLength = 1;
        } else {
            ++runLength;
        }
    }
    // No later move element closes the final run, so it is counted here.
    if (runLength >= 2) ++count;
    return count;
}

QRectF PlotDataItem::boundingRect() const {
    // A straight horizontal or vertical line has no area; keep it drawable.
    if (m_path.isEmpty()) return {};
    constexpr double kMargin = 1e-3;
    return m_path.controlPointRect().adjusted(-kMargin, -kMargin, kMargin, kMargin);
}

void PlotDataItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->setPen(m_pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(m_path);
}

}  // namespace qorvex::plot
