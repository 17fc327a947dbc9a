#pragma once
// A plot: a scene of items in data coordinates, a view box that chooses the
// visible range, and the pointer signals. A PlotView shows it.
//
// Items are drawn by z value, and in the order they were added among equal z
// values. The plot deletes, at its own end, every item added to it that no
// other plot holds by then; items taken out by removeItem()/clear() stay
// alive until then, so callers keep them in QPointers and may add them again.

#include <QGraphicsObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class QGraphicsScene;

namespace qorvex::plot {

class PlotItem;

class ViewBox : public QObject {
    Q_OBJECT
public:
    explicit ViewBox(PlotItem* plot);

    // Fits the range to the bounds of the visible items and keeps following
    // them as they change.
    void autoRange();
    // Shows `range` and stops following the items.
    void setRange(const QRectF& range);
    // Zoom: the range scaled by `factor` (below 1 zooms in) about `centre`,
    // which stays where it is in the view. The range never becomes more than
    // kMaxZoom times smaller or larger than the items' bounds (the current
    // range when there are no items). Stops following the items.
    void scaleBy(double factor, const QPointF& centre);
    // Pan: the range moved by `delta` data units. Stops following the items.
    void translateBy(const QPointF& delta);
    static constexpr double kMaxZoom = 1000.0;
    QRectF viewRange() const { return m_range; }
    bool autoRangeEnabled() const { return m_auto; }
    QRectF itemsBoundingRect() const;

signals:
    void rangeChanged(const QRectF& range);

private:
    friend class PlotItem;
    void itemsChanged();
    void apply(const QRectF& range);

    PlotItem* m_plot;
    QRectF m_range{0.0, 0.0, 1.0, 1.0};
    bool m_auto = true;
};

// A pointer event in plot coordinates.
struct PlotMouseEvent {
    QPointF pos;                // data coordinates
    Qt::MouseButton button = Qt::NoButton;
    Qt::KeyboardModifiers modifiers;
    double pixelSize = 1.0;     // data units per screen pixel (larger axis)
};

class PlotItem : public QObject {
    Q_OBJECT
public:
    explicit PlotItem(QObject* parent = nullptr);
    ~PlotItem() override;

    QGraphicsScene* scene() const { return m_scene; }
    ViewBox* viewBox() const { return m_viewBox; }

    // Adds `item` on top of the items of equal z; an item in another plot is
    // taken out of it first. Adding an item already here does nothing.
    void addItem(QGraphicsObject* item);
    void removeItem(QGraphicsObject* item);
    bool containsItem(const QGraphicsObject* item) const;
    std::vector<QGraphicsObject*> items() const;  // in the order added
    // Takes every item out of the plot.
    virtual void clear();

    void setAspectLocked(bool locked);
    bool aspectLocked() const { return m_aspectLocked; }
    void invertY(bool inverted);  // true: row 0 at the top
    bool yInverted() const { return m_invertY; }
    // Axes are never drawn; the names are remembered ("left", "bottom", ...).
    void hideAxis(const QString& name) { m_hiddenAxes.insert(name); }
    bool isAxisHidden(const QString& name) const { return m_hiddenAxes.contains(name); }

    // Called by the view that shows the plot.
    virtual void hoverMoved(const QPointF& pos);
    virtual void hoverLeft();
    // Returns true when the plot takes the press; it then gets the moves and
    // the release of that button.
    virtual bool mousePressed(const PlotMouseEvent& event);
    virtual void mouseDragged(const PlotMouseEvent& event);
    virtual void mouseReleased(const PlotMouseEvent& event);
    virtual void contextMenuRequested(const QPoint& globalPos, const QPointF& pos);

signals:
    // Pointer position in data coordinates; none when the view has no range.
    void sigMousePosChanged(std::optional<QPointF> pos);
    void sigHoverLeft();
    // Aspect lock or y direction changed: views re-fit.
    void viewOptionsChanged();

private:
    QGraphicsScene* m_scene;
    ViewBox* m_viewBox;
    std::vector<QPointer<QGraphicsObject>> m_items;    // in the scene, in order
    std::vector<QPointer<QGraphicsObject>> m_adopted;  // every item ever added
    bool m_aspectLocked = false;
    bool m_invertY = false;
    QSet<QString> m_hiddenAxes;
};

}  // namespace qorvex::plot
