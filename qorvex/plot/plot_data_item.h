#pragma once
// A line through (x, y) points. A point whose x or y is not finite is left
// out and breaks the line, so each finite run is drawn as its own piece.
// Pens are cosmetic: their width is in screen pixels at any zoom.

#include "qorvex/plot/data_item.h"

#include <QPainterPath>
#include <QPen>
#include <QVector>

namespace qorvex::plot {

QPen makePen(const QColor& color, double width = 1.0, Qt::PenStyle style = Qt::SolidLine);

class PlotDataItem : public DataItem {
    Q_OBJECT
public:
    explicit PlotDataItem(QGraphicsItem* parent = nullptr);
    PlotDataItem(const QPen& pen, QGraphicsItem* parent = nullptr);

    // xs and ys must have the same length (throws ValueError otherwise).
    void setData(QVector<double> xs, QVector<double> ys);
    // x = 0, 1, ..., n - 1.
    void setData(QVector<double> ys);
    const QVector<double>& xData() const { return m_xs; }
    const QVector<double>& yData() const { return m_ys; }

    void setPen(QPen pen);
    const QPen& pen() const { return m_pen; }

    // The drawn path: one sub-path per finite run.
    const QPainterPath& path() const { return m_path; }
    int segmentCount() const;  // finite runs of two or more points

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    void rebuild();

    QVector<double> m_xs, m_ys;
    QPen m_pen;
    QPainterPath m_path;
};

}  // namespace qorvex::plot
