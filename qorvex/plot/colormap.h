#pragma once
// Colour maps: immutable lists of colour stops, turned into lookup tables.

#include "qorvex/core/ndarray.h"

#include <QColor>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

namespace qorvex::plot {

class ColorMap;
using ColorMapPtr = std::shared_ptr<const ColorMap>;

class ColorMap {
public:
    struct Stop {
        double pos;  // 0..1, ascending
        QColor color;
    };

    // Stops must be ascending in 0..1 with the first at 0 and the last at 1;
    // throws ValueError otherwise.
    static ColorMapPtr fromStops(QString name, std::vector<Stop> stops);
    // Evenly spaced stops from 0 to 1 (at least two colours).
    static ColorMapPtr fromColors(QString name, const std::vector<QColor>& colors);
    // A new object for one of namedMaps(); throws ValueError for other names.
    static ColorMapPtr named(const QString& name);
    static const QStringList& namedMaps();  // "grey", "CET-L1", "turbo", "angio"

    const QString& name() const { return m_name; }
    const std::vector<Stop>& stops() const { return m_stops; }
    bool hasAlpha() const;  // any stop not fully opaque

    // Colour at t in 0..1 (clamped), linear between stops in RGBA.
    QColor map(double t) const;
    // nPts x 3 (x 4 when the map has alpha) uint8 table; entry i at t = i / (nPts - 1).
    ArrayPtr lookupTable(int nPts = 256) const;
    // The same table as QImage colour entries (always with alpha).
    QVector<QRgb> colorTable(int nPts = 256) const;

private:
    ColorMap(QString name, std::vector<Stop> stops);

    QString m_name;
    std::vector<Stop> m_stops;
};

}  // namespace qorvex::plot

namespace qorvex::host {
// The angiography map of the host (black through red and yellow to white).
// Each call makes a new object; callers that need one shared map keep it.
plot::ColorMapPtr angio_colormap();
}  // namespace qorvex::host
