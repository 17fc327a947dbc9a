/*
 * Shows one plot and turns Qt input into calls on it. fit() derives the transform from the view
 * range and the viewport size, and the pointer handlers use its inverse to get data coordinates. A
 * press is offered to the plot first; if refused, the middle or right button starts a pan, and the
 * stored drag or pan button decides where later moves and releases go. Mouse, wheel and menu
 * handlers log exceptions instead of letting them out.
 */
#include "qorvex/plot/plot_view.h"

#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/plot_options.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace qorvex::plot {

namespace {
// Exceptions must not pass through Qt's event dispatch. State changed before the throw stays
// changed, so handlers reset their own state before calling the plot.
template <class F> void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        qCWarning(lcPlot) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcPlot) << what << "failed";
    }
}

QColor opaque(QColor color) {
    color.setAlpha(255);
    return color;
}
}  // namespace

PlotView::PlotView(QWidget* parent) : QGraphicsView(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps the scene's items from receiving mouse events; the handlers below do all the routing.
    setInteractive(false);
    setBackgroundBrush(opaque(defaultBackground()));
    // Without tracking, moves would arrive only while a button is held and hover positions would
    // be lost.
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
    // A plot without a parent becomes this view's child and is deleted with it; one that has a
    // parent keeps its owner.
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
    // Guards the divisions below; a later resize, show or range change fits again.
    if (range.isEmpty() || vp.isEmpty()) return;
    double sx = vp.width() / range.width();
    double sy = vp.height() / range.height();
    // The smaller scale keeps the whole range visible. A 400 x 200 viewport over the range 0..100
    // by 0..100 has scales 4 and 2; locked, both are 2 and x runs from -50 to 150.
    if (m_plot->aspectLocked()) sx = sy = std::min(sx, sy);
    // Viewport y grows downwards, so a plot whose y grows upwards needs a negative scale.
    const double m22 = m_plot->yInverted() ? sy : -sy;
    // The visible rectangle, centred on the range, a pixel narrower than the
    // viewport so that the graphics view does not scroll (it scrolls and
    // aligns by whole pixels). The transform's translation puts its top-left
    // corner exactly at the viewport's origin, where the left and top
    // alignment (set in the constructor) keeps it without rounding.
    const double w = std::max(vp.width() - 1, 1) / sx, h = std::max(vp.height() - 1, 1) / sy;
    const double left = range.center().x() - vp.width() / (2.0 * sx);
    const double topRow = range.center().y() - vp.height() / (2.0 * m22);  // the row at the viewport's top edge
    setTransform(QTransform(sx, 0.0, 0.0, m22, -(sx * left), -(m22 * topRow)));
    // A scene rectangle starts at its smallest y. With y upwards the top edge holds the largest y,
    // so the height is subtracted.
    setSceneRect(QRectF(left, m22 > 0 ? topRow : topRow - h, w, h));
}

QPointF PlotView::mapFromData(const QPointF& pos) const { return viewportTransform().map(pos); }

QPointF PlotView::mapToData(const QPointF& viewportPos) const { return viewportTransform().inverted().map(viewportPos); }

double PlotView::pixelSize() const {
    const QTransform t = viewportTransform();
    // The smaller scale means more data units per pixel, which gives the value for the larger
    // axis.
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
        event->accept();
        // A new press ends the wait for a menu event, so an old flag cannot swallow a later menu.
        m_dropNextMenu = false;
        // One button at a time: a second press during a drag or pan is ignored.
        if (!m_plot || m_dragButton != Qt::NoButton || m_pan.button != Qt::NoButton) return;
        const PlotMouseEvent pe{mapToData(event->position()), event->button(), event->modifiers(), pixelSize()};
        if (m_plot->mousePressed(pe)) m_dragButton = event->button();
        else if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
            m_pan = Pan{};
            m_pan.button = event->button();
            m_pan.pressPos = m_pan.lastPos = event->position();
        }
    });
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
    guarded("plot mouse move", [&] {
        if (!m_plot) return;
        if (m_pan.button != Qt::NoButton) {
            // Until the pointer has moved the drag distance the press still counts as a click, so
            // a slightly shaky right click can open the menu.
            if (!m_pan.moved &&
                (event->position() - m_pan.pressPos).manhattanLength() >= QApplication::startDragDistance()) {
                m_pan.moved = true;
                viewport()->setCursor(Qt::ClosedHandCursor);
            }
            if (m_pan.moved) {
                // The range moves against the pointer: 10 pixels to the right at 2 pixels per unit
                // shift it by -5, which keeps the grabbed point under the pointer.
                m_plot->viewBox()->translateBy(mapToData(m_pan.lastPos) - mapToData(event->position()));
                m_pan.lastPos = event->position();
            }
        }
        // Mapped after the pan, so that the position uses the updated transform.
        const QPointF pos = mapToData(event->position());
        m_plot->hoverMoved(pos);
        // Tested again because slots run by hoverMoved() may have taken the plot away.
        if (m_plot && m_dragButton != Qt::NoButton)
            m_plot->mouseDragged({pos, m_dragButton, event->modifiers(), pixelSize()});
    });
}

void PlotView::mouseReleaseEvent(QMouseEvent* event) {
    guarded("plot mouse release", [&] {
        if (m_dragButton != Qt::NoButton) {
            if (event->button() != m_dragButton) return;
            // Cleared before the plot is called, so an exception there cannot leave the drag
            // stuck.
            m_dragButton = Qt::NoButton;
            if (m_plot)
                m_plot->mouseReleased({mapToData(event->position()), event->button(), event->modifiers(), pixelSize()});
            return;
        }
        if (m_pan.button == Qt::NoButton || event->button() != m_pan.button) return;
        // The pan is ended before a menu opens, since a menu may run its own event loop and bring
        // in new events.
        const Pan pan = std::exchange(m_pan, Pan{});
        viewport()->unsetCursor();
        if (pan.button != Qt::RightButton) return;
        // The menu event may come before or after the release. If it came before, the menu opens
        // now unless the view was panned; if it is still to come after a pan, it is marked to be
        // dropped.
        if (pan.menuSeen && !pan.moved) openMenu(pan.menuGlobalPos, pan.pressPos);
        else if (!pan.menuSeen && pan.moved) m_dropNextMenu = true;
    });
}

void PlotView::wheelEvent(QWheelEvent* event) {
    guarded("plot wheel", [&] {
        event->accept();
        const int delta = event->angleDelta().y();
        if (!m_plot || delta == 0) return;
        // A usual wheel notch is 120, so one notch forward scales the range by 1 /
        // kZoomPerWheelStep and two notches back by its square. Finer wheels give fractional
        // steps.
        m_plot->viewBox()->scaleBy(std::pow(kZoomPerWheelStep, -delta / 120.0), mapToData(event->position()));
    });
}

void PlotView::contextMenuEvent(QContextMenuEvent* event) {
    guarded("plot context menu", [&] {
        event->accept();
        // Menus asked for by other means, such as the keyboard, skip the pan logic and open at
        // once.
        if (event->reason() == QContextMenuEvent::Mouse) {
            if (m_pan.button == Qt::RightButton) {
                m_pan.menuSeen = true;
                m_pan.menuGlobalPos = event->globalPos();
                return;
            }
            // Reads and clears the flag together, so a pan suppresses one menu at most.
            if (std::exchange(m_dropNextMenu, false)) return;
        }
        openMenu(event->globalPos(), event->pos());
    });
}

void PlotView::openMenu(const QPoint& globalPos, const QPointF& viewportPos) {
    if (m_plot) m_plot->contextMenuRequested(globalPos, mapToData(viewportPos));
}

bool PlotView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave)
        guarded("plot hover leave", [&] {
            if (m_plot) m_plot->hoverLeft();
        });
    // The base class gets the event even when the hover hook has thrown.
    return QGraphicsView::viewportEvent(event);
}

}  // namespace qorvex::plot
