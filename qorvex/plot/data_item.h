#pragma once
// Base of the items a plot holds: a graphics object that tells its plot when
// its bounds change, so that an auto-ranging view can follow.

#include <QGraphicsObject>

namespace qorvex::plot {

class DataItem : public QGraphicsObject {
    Q_OBJECT
public:
    using QGraphicsObject::QGraphicsObject;

signals:
    void boundsChanged();
};

}  // namespace qorvex::plot
