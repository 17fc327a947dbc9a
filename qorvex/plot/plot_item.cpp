/*
 * Keeps a list of graphics items in a scene, and a view range that can follow them. Adding or
 * removing an item, or a DataItem reporting new bounds, refits the range while automatic mode is
 * on; setting, zooming or panning to a valid range ends that mode. Items are held in QPointers, so
 * one deleted elsewhere reads as null.
 */
#include "qorvex/plot/plot_item.h"

#include "qorvex/plot/data_item.h"

#include <QGraphicsScene>

#include <algorithm>
#include <cmath>

namespace qorvex::plot {

ViewBox::ViewBox(PlotItem* plot) : QObject(plot), m_plot(plot) {}

QRectF ViewBox::itemsBoundingRect() const {
    QRectF bounds;
    for (QGraphicsObject* item : m_plot->items())
        if (item->isVisible()) bounds |= item->sceneBoundingRect();
    return bounds;
}

void ViewBox::autoRange() {
    // Set even when there is nothing to fit yet, so the range follows as soon as items with an
    // area arrive.
    m_auto = true;
    const QRectF bounds = itemsBoundingRect();
    if (bounds.width() > 0 && bounds.height() > 0) apply(bounds);
}

void ViewBox::setRange(const QRectF& range) {
    // Written as a negation so that NaN sizes are refused along with zero and negative ones.
    if (!(range.width() > 0 && range.height() > 0)) return;
    m_auto = false;
    apply(range);
}

void ViewBox::scaleBy(double factor, const QPointF& centre) {
    if (!(factor > 0.0) || !std::isfinite(factor) || !std::isfinite(centre.x()) || !std::isfinite(centre.y())) return;
    const QRectF items = itemsBoundingRect();
    const QSizeF ref = items.width() > 0 && items.height() > 0 ? items.size() : m_range.size();
    // The limits are factors relative to the current range. With square items 100 wide and a
    // square range 0.5 wide, lowest is 100 / 1000 / 0.5 = 0.2, so a factor of 0.1 becomes 0.2 and
    // the range stops at 0.1.
    const double lowest = std::max(ref.width() / kMaxZoom / m_range.width(), ref.height() / kMaxZoom / m_range.height());
    const double highest = std::min(ref.width() * kMaxZoom / m_range.width(), ref.height() * kMaxZoom / m_range.height());
    // Happens when the proportions of range and reference differ extremely; std::clamp needs
    // ordered limits.
    if (lowest > highest) return;
    factor = std::clamp(factor, lowest, highest);
    // Scaling the corner's offset keeps the centre in place: for x from 0 to 10, centre 2 and
    // factor 0.5, the range starts at 1 and is 5 wide, with the centre still a fifth of the way
    // in.
    const QPointF topLeft = centre + (m_range.topLeft() - centre) * factor;
    setRange(QRectF(topLeft, m_range.size() * factor));
}

void ViewBox::translateBy(const QPointF& delta) {
    if (!std::isfinite(delta.x()) || !std::isfinite(delta.y())) return;
    setRange(m_range.translated(delta));
}

void ViewBox::itemsChanged() {
    if (!m_auto) return;
    const QRectF bounds = itemsBoundingRect();
    if (bounds.width() > 0 && bounds.height() > 0) apply(bounds);
}

void ViewBox::apply(const QRectF& range) {
    if (range == m_range) return;
    m_range = range;
    emit rangeChanged(m_range);
}

PlotItem::PlotItem(QObject* parent)
    : QObject(parent), m_scene(new QGraphicsScene(this)), m_viewBox(new ViewBox(this)) {}

// Items leave the scene first, because a QGraphicsScene deletes whatever it still holds. An
// adopted item that has since moved to another scene is then left alone.
PlotItem::~PlotItem() {
    for (const auto& item : m_items)
        if (item) m_scene->removeItem(item);
    for (const auto& item : m_adopted)
        if (item && !item->scene()) delete item.data();
}

void PlotItem::addItem(QGraphicsObject* item) {
    if (!item || containsItem(item)) return;
    if (QGraphicsScene* other = item->scene()) {
        // Going through the owning plot keeps its item list and signal connections in step with
        // its scene.
        auto* owner = qobject_cast<PlotItem*>(other->parent());
        if (owner) owner->removeItem(item);
        else other->removeItem(item);
    }
    m_scene->addItem(item);
    m_items.emplace_back(item);
    // An item may be taken out and added again; it is adopted once.
    if (std::none_of(m_adopted.begin(), m_adopted.end(), [item](const auto& p) { return p == item; }))
        m_adopted.emplace_back(item);
    if (auto* data = qobject_cast<DataItem*>(item))
        connect(data, &DataItem::boundsChanged, m_viewBox, &ViewBox::itemsChanged, Qt::UniqueConnection);
    m_viewBox->itemsChanged();
}

void PlotItem::removeItem(QGraphicsObject* item) {
    auto it = std::find_if(m_items.begin(), m_items.end(), [item](const auto& p) { return p == item; });
    if (it == m_items.end()) return;
    m_items.erase(it);
    if (item->scene() == m_scene) m_scene->removeItem(item);
    if (auto* data = qobject_cast<DataItem*>(item))
        disconnect(data, &DataItem::boundsChanged, m_viewBox, &ViewBox::itemsChanged);
    m_viewBox->itemsChanged();
}

bool PlotItem::containsItem(const QGraphicsObject* item) const {
    return std::any_of(m_items.begin(), m_items.end(), [item](const auto& p) { return p == item; });
}

std::vector<QGraphicsObject*> PlotItem::items() const {
    std::vector<QGraphicsObject*> out;
    for (const auto& p : m_items)
        if (p) out.push_back(p.data());
    return out;
}

void PlotItem::clear() {
    // items() returns a copy, so removal may change m_items during the loop.
    for (QGraphicsObject* item : items()) removeItem(item);
    // Drops the null entries left by items deleted elsewhere.
    m_items.clear();
}

void PlotItem::setAspectLocked(bool locked) {
    if (m_aspectLocked == locked) return;
    m_aspectLocked = locked;
    emit viewOptionsChanged();
}

void PlotItem::invertY(bool inverted) {
    if (m_invertY == inverted) return;
    m_invertY = inverted;
    emit viewOptionsChanged();
}

void PlotItem::hoverMoved(const QPointF& pos) { emit sigMousePosChanged(pos); }
void PlotItem::hoverLeft() { emit sigHoverLeft(); }
// Refusing the press lets PlotView start a pan with the middle or right button.
bool PlotItem::mousePressed(const PlotMouseEvent&) { return false; }
void PlotItem::mouseDragged(const PlotMouseEvent&) {}
void PlotItem::mouseReleased(const PlotMouseEvent&) {}
void PlotItem::contextMenuRequested(const QPoint&, const QPointF&) {}

}  // namespace qorvex::plot
