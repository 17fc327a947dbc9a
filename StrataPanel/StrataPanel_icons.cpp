// The panel's button icons: pictures built into the program, and the two
// curve-toggle pictures painted on request.

#include "StrataPanel/StrataPanel.h"

#include "utils/icons/embedded_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Names that getIcon may look up among the built-in pictures. The curve-toggle names are absent
// because getIcon paints those itself.
const QStringList& embeddedNames() {
    static const QStringList names{"hlayout",     "vlayout",      "fast",          "slow",   "reset",
                                   "OFF",         "ON",           "run",           "run-disabled",
                                   "transpose-on", "transpose-off", "expand",      "collapse"};
    return names;
}

QIcon paintCurvesIcon(bool on) {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = on ? QColor(90, 200, 255) : QColor(150, 150, 150);
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Three waves 4.5 pixels apart. The control points lie 3.2 above and below the base line, so
    // the middle curve, at 11, is pulled towards 7.8 and then 14.2 before it returns to 11.
    for (const double y : {6.5, 11.0, 15.5}) {
        QPainterPath path(QPointF(2.5, y));
        path.cubicTo(QPointF(7.5, y - 3.2), QPointF(14.5, y + 3.2), QPointF(19.5, y));
        painter.drawPath(path);
    }
    if (!on) {
        painter.setPen(QPen(QColor(220, 80, 80), 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(4, 18), QPointF(18, 4));
    }
    // Painting ends before the pixmap is copied into the icon, since a pixmap should not be copied
    // while a painter is active on it.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

// Returns nullopt for an unlisted name or a picture that comes back null, which lets callers keep
// the button's present icon. The curve icons are painted anew on each call.
std::optional<QIcon> StrataPanel::getIcon(const QString& iconName) {
    if (iconName == QLatin1String("curves-on")) return paintCurvesIcon(true);
    if (iconName == QLatin1String("curves-off")) return paintCurvesIcon(false);
    if (!embeddedNames().contains(iconName)) return std::nullopt;
    QIcon icon = strataview::embeddedIcon(iconName);
    if (icon.isNull()) return std::nullopt;
    return icon;
}
