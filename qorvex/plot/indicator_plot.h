#pragma once
// The host's en-face plot: the items handed in with a frame indicator line
// over them. Positions are display units. The direction tells which
// coordinate of a position [x, y] is the frame: 1 (y, a horizontal line) or
// 0 (x, a vertical line). A left press or drag inside the plot moves the
// indicator to the pointer and emits sigIndicatorChanged([x, y]).

#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/workspace_images.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include <optional>
#include <vector>

#include <QWidget>

namespace qorvex::plot {
class PlotDataItem;
}

namespace qorvex::host {

class IndicatorPlot : public plot::PlotItem {
    Q_OBJECT
public:
    explicit IndicatorPlot(QWidget* parentWindow = nullptr);
    ~IndicatorPlot() override;

    void set_added_items(const std::vector<QGraphicsObject*>& items);
    void setIndicatorPos(const QPointF& pos);
    QPointF indicatorPos() const { return m_pos; }
    void setPlotSize(const QSizeF& size);
    std::optional<QSizeF> plotSize() const { return m_plotSize; }
    void setTransposed(bool transposed) { m_transposed = transposed; }
    bool transposed() const { return m_transposed; }
    void setDirection(int direction);  // 0 or 1
    int direction() const { return m_direction; }

    // Shows the added items and the indicator.
    void plot();
    // Takes the items and the indicator out; the added items come back at plot().
    void clear() override;
    plot::PlotDataItem* indicatorItem() const { return m_line; }

    WorkspaceImageRegistry& workspaceImages() { return m_workspaceImages; }

    bool mousePressed(const plot::PlotMouseEvent& event) override;
    void mouseDragged(const plot::PlotMouseEvent& event) override;
    void mouseReleased(const plot::PlotMouseEvent& event) override;

signals:
    void sigIndicatorChanged(QPointF pos);

private:
    QRectF extent() const;
    void placeLine();
    void dragTo(const QPointF& pos);

    QPointer<QWidget> m_parentWindow;
    std::vector<QPointer<QGraphicsObject>> m_addedItems;
    QPointer<plot::PlotDataItem> m_line;
    QPointF m_pos;
    std::optional<QSizeF> m_plotSize;
    bool m_transposed = false;
    int m_direction = 1;
    bool m_dragging = false;
    WorkspaceImageRegistry m_workspaceImages;
};

}  // namespace qorvex::host
