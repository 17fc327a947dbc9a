/*
 * Paints the held colour as a swatch on top of the normal button face. A click runs choose(),
 * which calls setColor() with notify set, while setColor() called from code is silent by default.
 */
#include "qorvex/plot/color_button.h"

#include "qorvex/plot/plot_options.h"
#include "qorvex/widgets/prompter.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace qorvex::plot {

ColorButton::ColorButton(const QColor& color, QWidget* parent) : QPushButton(parent), m_color(color) {
    setMinimumSize(15, 15);
    connect(this, &QPushButton::clicked, this, &ColorButton::choose);
}

void ColorButton::setColor(const QColor& color, bool notify) {
    if (!color.isValid()) return;
    m_color = color;
    update();
    if (notify) emit colorChanged(this);
}

void ColorButton::choose() {
    try {
        const QColor picked = prompter().getColor(this, m_color, tr("Select Color"));
        // An invalid colour means no choice: nothing changes and no signal is sent.
        if (picked.isValid()) setColor(picked, true);
    } catch (const std::exception& e) {
        qCWarning(lcPlot) << "colour choice failed:" << e.what();
    }
}

void ColorButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QPainter p(this);
    const QRect swatch = rect().adjusted(4, 4, -4, -4);
    // The pattern shows through when the colour is translucent.
    p.fillRect(swatch, QBrush(Qt::white, Qt::Dense4Pattern));
    p.fillRect(swatch, m_color);
    p.setPen(Qt::black);
    // A one-pixel outline reaches one pixel beyond the given size, so the rectangle is shrunk to
    // stay on the swatch.
    p.drawRect(swatch.adjusted(0, 0, -1, -1));
}

}  // namespace qorvex::plot
