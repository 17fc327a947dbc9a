#pragma once
// The widget that shows one plot: fits the plot's view range into the
// viewport (one data unit the same size across and down when the aspect is
// locked; row 0 at the top when y is inverted) and hands pointer events to
// the plot in data coordinates. Background: the toolkit's default.

#include <QGraphicsView>
#include <QPointer>

namespace qorvex::plot {

class PlotItem;

class PlotView : public QGraphicsView {
    Q_OBJECT
public:
    explicit PlotView(QWidget* parent = nullptr);

    // Shows `plot`; the view becomes its QObject parent when it has none.
    void setCentralItem(PlotItem* plot);
    PlotItem* centralItem() const { return m_plot; }

    // Data coordinates <-> viewport pixels.
    QPointF mapFromData(const QPointF& pos) const;
    QPointF mapToData(const QPointF& viewportPos) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void fit();
    double pixelSize() const;

    QPointer<PlotItem> m_plot;
    Qt::MouseButton m_dragButton = Qt::NoButton;
};

}  // namespace qorvex::plot
