/*
 * Draws a movable line over a set of items and turns left-button drags into position changes. The
 * pointer handlers clamp the position to extent(), store it, redraw the line and emit the signal,
 * while the setters store and redraw without emitting. Items handed in are only recorded; they
 * enter the scene at plot().
 */
#include "qorvex/plot/indicator_plot.h"

#include "qorvex/plot/plot_data_item.h"

#include <algorithm>

namespace qorvex::host {

namespace {
constexpr double kIndicatorZ = 40.0;
}

IndicatorPlot::IndicatorPlot(QWidget* parentWindow) : m_parentWindow(parentWindow) {
    m_line = new plot::PlotDataItem(plot::makePen(QColor(255, 255, 0), 2.0));
    m_line->setZValue(kIndicatorZ);
}

// Covers a line that is in no scene, for example when plot() never ran. The base destructor, which
// runs next, holds its items in QPointers and so cannot delete the line twice.
IndicatorPlot::~IndicatorPlot() {
    if (m_line && !m_line->scene()) delete m_line.data();
}

void IndicatorPlot::set_added_items(const std::vector<QGraphicsObject*>& items) {
    m_addedItems.clear();
    for (QGraphicsObject* item : items)
        if (item) m_addedItems.emplace_back(item);
}

void IndicatorPlot::setIndicatorPos(const QPointF& pos) {
    m_pos = pos;
    placeLine();
}

void IndicatorPlot::setPlotSize(const QSizeF& size) {
    m_plotSize = size;
    placeLine();
}

void IndicatorPlot::setDirection(int direction) {
    m_direction = direction == 0 ? 0 : 1;
    placeLine();
}

// A plot size with positive sides wins; otherwise the united bounds of the live added items are
// used, which may be empty.
QRectF IndicatorPlot::extent() const {
    if (m_plotSize && m_plotSize->width() > 0 && m_plotSize->height() > 0)
        return QRectF(QPointF(0, 0), *m_plotSize);
    QRectF bounds;
    for (const auto& item : m_addedItems)
        if (item) bounds |= item->sceneBoundingRect();
    return bounds;
}

void IndicatorPlot::placeLine() {
    if (!m_line) return;
    const QRectF e = extent();
    if (m_direction == 1) m_line->setData({e.left(), e.right()}, {m_pos.y(), m_pos.y()});
    else m_line->setData({m_pos.x(), m_pos.x()}, {e.top(), e.bottom()});
}

void IndicatorPlot::plot() {
    for (const auto& item : m_addedItems)
        if (item && !containsItem(item)) addItem(item);
    if (!m_line) return;
    placeLine();
    // Taking the line out and adding it again puts it last among items of equal z.
    removeItem(m_line);
    addItem(m_line);
}

void IndicatorPlot::clear() {
    PlotItem::clear();
    m_dragging = false;
}

bool IndicatorPlot::mousePressed(const plot::PlotMouseEvent& event) {
    if (event.button != Qt::LeftButton || !containsItem(m_line)) return false;
    const QRectF e = extent();
    // With an empty extent there is nothing to test against, so the press is taken anywhere.
    if (!e.isEmpty() && !e.contains(event.pos)) return false;
    m_dragging = true;
    dragTo(event.pos);
    return true;
}

void IndicatorPlot::mouseDragged(const plot::PlotMouseEvent& event) {
    if (m_dragging) dragTo(event.pos);
}

void IndicatorPlot::mouseReleased(const plot::PlotMouseEvent& event) {
    if (!m_dragging) return;
    dragTo(event.pos);
    m_dragging = false;
}

void IndicatorPlot::dragTo(const QPointF& pos) {
    QPointF p = pos;
    const QRectF e = extent();
    // The emptiness test also guarantees ordered bounds, which std::clamp requires.
    if (!e.isEmpty()) p = QPointF(std::clamp(p.x(), e.left(), e.right()), std::clamp(p.y(), e.top(), e.bottom()));
    // A release at the last dragged position therefore emits nothing.
    if (p == m_pos) return;
    m_pos = p;
    placeLine();
    emit sigIndicatorChanged(m_pos);
}

}  // namespace qorvex::host
