#include "icon_artwork.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {

const QColor kBlue(40, 120, 220);
const QColor kFrameGrey(105, 115, 130);
const QColor kGreen(40, 170, 60);
const QColor kTurquoise(0, 185, 180);
const QColor kAmber(255, 180, 0);
const QColor kOliveBrown(112, 100, 48);
const QColor kLightBlue(90, 200, 255);
const QColor kFolderBack(214, 160, 40);
const QColor kFolderFront(250, 200, 70);
const QColor kFolderEdge(110, 70, 10);

QImage paint(int size, void (*draw)(QPainter&)) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QFont boldFont(int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(pixelSize);
    return font;
}

// A filled triangular head whose tip is `tip`, pointing along `direction`
// (a unit vector).
void arrowHead(QPainter& p, QPointF tip, QPointF direction, double length, double halfWidth,
               const QColor& colour) {
    const QPointF normal(-direction.y(), direction.x());
    const QPointF base = tip - direction * length;
    QPainterPath head;
    head.moveTo(tip);
    head.lineTo(base + normal * halfWidth);
    head.lineTo(base - normal * halfWidth);
    head.closeSubpath();
    p.fillPath(head, colour);
}

// A straight arrow from `from` to the tip `to`.
void straightArrow(QPainter& p, QPointF from, QPointF to, double width, const QColor& colour) {
    const QPointF delta = to - from;
    const double length = std::hypot(delta.x(), delta.y());
    const QPointF direction = delta / length;
    const double headLength = width * 2.4;
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(from, to - direction * (headLength * 0.8));
    arrowHead(p, to, direction, headLength, width * 1.6, colour);
}

// An arc of the circle (centre, radius) from `startDeg` through `sweepDeg`
// (degrees, anticlockwise positive as on screen) with a head at its end.
void curvedArrow(QPainter& p, QPointF centre, double radius, double startDeg, double sweepDeg,
                 double width, const QColor& colour) {
    const double headLength = width * 2.2;
    // Leave room for the head so that its tip lands on the arc's end.
    const double headDeg = headLength / radius * 180.0 / std::numbers::pi;
    const double shaftSweep = sweepDeg > 0 ? sweepDeg - headDeg * 0.8 : sweepDeg + headDeg * 0.8;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, shaftSweep);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);

    const double sign = sweepDeg > 0 ? 1.0 : -1.0;
    const double end = (startDeg + sweepDeg) * std::numbers::pi / 180.0;
    const double back = end - sign * headDeg * std::numbers::pi / 180.0;
    const QPointF tip = centre + QPointF(std::cos(end), -std::sin(end)) * radius;
    const QPointF base = centre + QPointF(std::cos(back), -std::sin(back)) * radius;
    // The head lies along the chord it spans, so it follows the curve.
    const QPointF chord = tip - base;
    arrowHead(p, tip, chord / std::hypot(chord.x(), chord.y()), headLength, width * 1.5, colour);
}

void windowIcon(QPainter& p) {
    const QPointF lensCentre(28.5, 19.5);
    const double lensRadius = 15.0;
    // Handle towards the lower left.
    p.setPen(QPen(kBlue, 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 40), QPointF(18.5, 29.5));
    // Lens glass and rim.
    p.setPen(QPen(kFrameGrey, 3));
    p.setBrush(QColor(235, 245, 255, 220));
    p.drawEllipse(lensCentre, lensRadius, lensRadius);
    p.setPen(kBlue);
    p.setFont(boldFont(10));
    p.drawText(QRectF(lensCentre.x() - lensRadius, lensCentre.y() - lensRadius, 2 * lensRadius,
                      2 * lensRadius),
               Qt::AlignCenter, QStringLiteral("OCT"));
}

// A square frame split into two blue panes by a bar across the middle.
void splitLayout(QPainter& p, Qt::Orientation bar) {
    const QRectF frame(5, 5, 38, 38);
    p.setPen(Qt::NoPen);
    if (bar == Qt::Horizontal) {
        p.fillRect(QRectF(frame.left(), frame.top(), frame.width(), 19), kBlue);
        p.fillRect(QRectF(frame.left(), 24, frame.width(), 19), kBlue.lighter(125));
    } else {
        p.fillRect(QRectF(frame.left(), frame.top(), 19, frame.height()), kBlue);
        p.fillRect(QRectF(24, frame.top(), 19, frame.height()), kBlue.lighter(125));
    }
    p.setPen(QPen(kFrameGrey, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame);
    if (bar == Qt::Horizontal)
        p.drawLine(QPointF(frame.left(), 24), QPointF(frame.right(), 24));
    else
        p.drawLine(QPointF(24, frame.top()), QPointF(24, frame.bottom()));
}

void hlayout(QPainter& p) { splitLayout(p, Qt::Horizontal); }
void vlayout(QPainter& p) { splitLayout(p, Qt::Vertical); }

void caption(QPainter& p, const QString& word) {
    p.setPen(kGreen);
    p.setFont(boldFont(14));
    p.drawText(QRectF(0, 1, 48, 18), Qt::AlignCenter, word);
}

void fast(QPainter& p) {
    caption(p, QStringLiteral("FAST"));
    straightArrow(p, QPointF(6, 28), QPointF(43, 28), 3.5, kGreen);
    straightArrow(p, QPointF(6, 40), QPointF(43, 40), 3.5, kGreen);
}

void slow(QPainter& p) {
    caption(p, QStringLiteral("SLOW"));
    straightArrow(p, QPointF(16, 21), QPointF(16, 46), 3.5, kGreen);
    straightArrow(p, QPointF(32, 21), QPointF(32, 46), 3.5, kGreen);
}

// A picture frame with the ratio 1:1 inside it.
void normalSize(QPainter& p) {
    p.setPen(QPen(kFrameGrey, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(QColor(235, 245, 255, 220));
    p.drawRect(QRectF(5, 8, 38, 32));
    p.setPen(kBlue);
    p.setFont(boldFont(15));
    p.drawText(QRectF(5, 8, 38, 32), Qt::AlignCenter, QStringLiteral("1:1"));
}

void reset(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kTurquoise);
    p.drawEllipse(QPointF(16, 16), 15, 15);
    curvedArrow(p, QPointF(16, 16), 8.5, 60, 270, 2.6, Qt::white);
}

void lamp(QPainter& p, const QColor& colour) {
    p.setPen(QPen(Qt::black, 4));
    p.setBrush(colour);
    p.drawEllipse(QPointF(16, 16), 13, 13);
}

void off(QPainter& p) { lamp(p, QColor(225, 30, 30)); }
void on(QPainter& p) { lamp(p, QColor(40, 200, 60)); }

// Two arrows, each covering most of a half circle, chasing each other.
void chasingArrows(QPainter& p, const QColor& colour) {
    const QPointF centre(24, 24);
    curvedArrow(p, centre, 16, 100, 150, 5, colour);
    curvedArrow(p, centre, 16, 280, 150, 5, colour);
}

void run(QPainter& p) { chasingArrows(p, kAmber); }
void runDisabled(QPainter& p) { chasingArrows(p, kOliveBrown); }

// A wide bar at the top right, a tall bar at the lower left and a quarter
// circle from under the first towards the second.
void transpose(QPainter& p, bool filled) {
    const QRectF wide(21, 4, 23, 11);
    const QRectF tall(4, 21, 11, 23);
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(kLightBlue);
    } else {
        p.setPen(QPen(kLightBlue, 2.5));
        p.setBrush(Qt::NoBrush);
    }
    p.drawRoundedRect(filled ? wide : wide.adjusted(1.25, 1.25, -1.25, -1.25), 4, 4);
    p.drawRoundedRect(filled ? tall : tall.adjusted(1.25, 1.25, -1.25, -1.25), 4, 4);

    // Quarter circle centred at the bars' inner corner, from (32, 20) round
    // the lower right to (20, 32).
    p.setPen(QPen(kLightBlue, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath hook;
    const QRectF box(8, 8, 24, 24);
    hook.arcMoveTo(box, 0);
    hook.arcTo(box, 0, -90);
    p.drawPath(hook);
}

void transposeOn(QPainter& p) { transpose(p, true); }
void transposeOff(QPainter& p) { transpose(p, false); }

// Four diagonal arrows between the centre and the corners.
void cornerArrows(QPainter& p, bool outwards) {
    const QPointF centre(24, 24);
    for (const QPointF corner : {QPointF(-1, -1), QPointF(1, -1), QPointF(1, 1), QPointF(-1, 1)}) {
        const QPointF inner = centre + corner * 4;
        const QPointF outer = centre + corner * 19;
        if (outwards)
            straightArrow(p, inner, outer, 3.5, kBlue);
        else
            straightArrow(p, outer, inner, 3.5, kBlue);
    }
}

void expand(QPainter& p) { cornerArrows(p, true); }
void collapse(QPainter& p) { cornerArrows(p, false); }

// An open amber folder: the back with its tab, a sheet of paper, and the
// front flap tilted open, all outlined in dark brown so that it reads on
// dark and light backgrounds alike.
void folderOpen(QPainter& p) {
    const QPen outline(kFolderEdge, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(outline);
    p.setBrush(kFolderBack);
    QPainterPath back;
    back.moveTo(3, 26);
    back.lineTo(3, 7);
    back.lineTo(11, 7);
    back.lineTo(14, 10);
    back.lineTo(27, 10);
    back.lineTo(27, 26);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(7, 12.5, 17, 10));
    p.setBrush(kFolderFront);
    QPainterPath front;
    front.moveTo(3, 27);
    front.lineTo(8, 15);
    front.lineTo(30, 15);
    front.lineTo(25, 27);
    front.closeSubpath();
    p.drawPath(front);
}

}  // namespace

std::vector<IconArtwork> drawAllIcons() {
    struct Entry {
        const char* name;
        int size;
        void (*draw)(QPainter&);
    };
    const Entry entries[] = {
        {"windowIcon", 48, windowIcon}, {"hlayout", 48, hlayout},
        {"vlayout", 48, vlayout},       {"fast", 48, fast},
        {"slow", 48, slow},             {"normalSize", 48, normalSize},
        {"reset", 32, reset},           {"OFF", 32, off},
        {"ON", 32, on},                 {"run", 48, run},
        {"run-disabled", 48, runDisabled}, {"transpose-on", 48, transposeOn},
        {"transpose-off", 48, transposeOff}, {"expand", 48, expand},
        {"collapse", 48, collapse},      {"folder-open", 32, folderOpen},
    };
    std::vector<IconArtwork> icons;
    for (const Entry& e : entries)
        icons.push_back({QString::fromLatin1(e.name), paint(e.size, e.draw)});
    return icons;
}
