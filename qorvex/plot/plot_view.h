#pragma once
// The widget that shows one plot: fits the plot's view range into the
// viewport (one data unit the same size across and down when the aspect is
// locked; row 0 at the top when y is inverted) and hands pointer events to
// the plot in data coordinates. Background: the toolkit's default colour,
// painted opaque (the view is the bottom layer; an alpha in the option is
// not blended with the widget palette).
//
// Navigation:
//  - the wheel zooms about the pointer, kZoomPerWheelStep per notch
//    (forward zooms in);
//  - a middle- or right-button drag pans, the data point under the pointer
//    following it; the left button belongs to the plot (curve editing,
//    indicators), and so does any press the plot takes;
//  - a right click that does not move opens the plot's context menu;
//  - the view box's autoRange() brings the whole content back.

#include "qorvex/plot/plot_item.h"

#include <QGraphicsView>
#include <QPointer>

namespace qorvex::plot {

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

    static constexpr double kZoomPerWheelStep = 1.25;
    static constexpr double kMaxZoom = ViewBox::kMaxZoom;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void fit();
    double pixelSize() const;
    void openMenu(const QPoint& globalPos, const QPointF& viewportPos);

    QPointer<PlotItem> m_plot;
    Qt::MouseButton m_dragButton = Qt::NoButton;  // a press the plot took

    // A pan in progress: its button, where it was pressed and last seen, and
    // whether it has moved past the click distance.
    struct Pan {
        Qt::MouseButton button = Qt::NoButton;
        QPointF pressPos, lastPos;
        bool moved = false;
        // The context menu that platforms send on a right press, held until
        // the release tells a click from a pan.
        bool menuSeen = false;
        QPoint menuGlobalPos;
    } m_pan;
    // A right-button pan ended before its context menu came (platforms that
    // send it on release): that menu is not shown.
    bool m_dropNextMenu = false;
};

}  // namespace qorvex::plot
