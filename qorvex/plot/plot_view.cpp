#include "qorvex/plot/plot_view.h"

#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/plot_options.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <exception>

namespace qorvex::plot {

namespace {
template <class F> void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        qCWarning(lcPlot) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcPlot) << what << "failed";
    }
}
}  // namespace

PlotView::PlotView(QWidget* parent) : QGraphicsView(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setInteractive(false);
    setBackgroundBrush(defaultBackground());
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setContentsMargins(0, 0, 0, 0);
}

void PlotView::setCentralItem(PlotItem* plot) {
    if (m_plot) disconnect(m_plot, nullptr, this, nullptr);
    m_plot = plot;
    if (!plot) {
        setScene(nullptr);
        return;
    }
    if (!plot->parent()) plot->setParent(this);
    setScene(plot->scene());
    connect(plot->viewBox(), &ViewBox::rangeChanged, this, [this] { fit(); });
    connect(plot, &PlotItem::viewOptionsChanged, this, [this] { fit(); });
    fit();
}

void PlotView::fit() {
    if (!m_plot) return;
    const QRectF range = m_plot->viewBox()->viewRange();
    const QSize vp = viewport()->size();
    if (range.isEmpty() || vp.isEmpty()) return;
    double sx = vp.width() / range.width();
    double sy = vp.height() / range.height();
    if (m_plot->aspectLocked()) sx = sy = std::min(sx, sy);
    setTransform(QTransform(sx, 0.0, 0.0, m_plot->yInverted() ? sy : -sy, 0.0, 0.0));
    const double w = vp.width() / sx, h = vp.height() / sy;
    setSceneRect(QRectF(range.center().x() - w / 2.0, range.center().y() - h / 2.0, w, h));
}

QPointF PlotView::mapFromData(const QPointF& pos) const { return viewportTransform().map(pos); }

QPointF PlotView::mapToData(const QPointF& viewportPos) const { return viewportTransform().inverted().map(viewportPos); }

double PlotView::pixelSize() const {
    const QTransform t = viewportTransform();
    const double s = std::min(std::abs(t.m11()), std::abs(t.m22()));
    return s > 0.0 ? 1.0 / s : 1.0;
}

void PlotView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    fit();
}

void PlotView::showEvent(QShowEvent* event) {
    QGraphicsView::showEvent(event);
    fit();
}

void PlotView::mousePressEvent(QMouseEvent* event) {
    guarded("plot mouse press", [&] {
        if (!m_plot || m_dragButton != Qt::NoButton) return;
        const PlotMouseEvent pe{mapToData(event->position()), event->button(), event->modifiers(), pixelSize()};
        if (m_plot->mousePressed(pe)) {
            m_dragButton = event->button();
            event->accept();
        }
    });
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
    guarded("plot mouse move", [&] {
        if (!m_plot) return;
        const QPointF pos = mapToData(event->position());
        m_plot->hoverMoved(pos);
        if (m_plot && m_dragButton != Qt::NoButton)
            m_plot->mouseDragged({pos, m_dragButton, event->modifiers(), pixelSize()});
    });
}

void PlotView::mouseReleaseEvent(QMouseEvent* event) {
    guarded("plot mouse release", [&] {
        if (!m_plot || event->button() != m_dragButton) return;
        m_dragButton = Qt::NoButton;
        m_plot->mouseReleased({mapToData(event->position()), event->button(), event->modifiers(), pixelSize()});
    });
}

void PlotView::contextMenuEvent(QContextMenuEvent* event) {
    guarded("plot context menu", [&] {
        if (m_plot) m_plot->contextMenuRequested(event->globalPos(), mapToData(event->pos()));
        event->accept();
    });
}

bool PlotView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave)
        guarded("plot hover leave", [&] {
            if (m_plot) m_plot->hoverLeft();
        });
    return QGraphicsView::viewportEvent(event);
}

}  // namespace qorvex::plot
