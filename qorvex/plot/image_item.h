#pragma once
// An image in a plot: a 2-D array of any element type shown through display
// levels and a 256-entry colour table, or a rows x columns x 3|4 array shown
// as RGB(A) through the levels alone. Pixel (c, r) covers [c - 0.5, c + 0.5)
// x [r - 0.5, r + 0.5) in plot coordinates, so integer coordinates are pixel
// centres.

#include "qorvex/core/ndarray.h"
#include "qorvex/plot/data_item.h"
#include "qorvex/plot/image_mapping.h"

#include <QImage>
#include <QRgb>
#include <QVector>

#include <optional>

namespace qorvex::plot {

class ImageItem : public DataItem {
    Q_OBJECT
public:
    explicit ImageItem(QGraphicsItem* parent = nullptr);

    // Shows `image` (2-D, or 3-D with 3 or 4 channels; a single channel axis
    // counts as 2-D). Without levels the data range is used (0..255 for 8-bit
    // colour images). Throws ValueError for other shapes or non-finite levels.
    void setImage(ArrayPtr image, std::optional<Levels> levels = std::nullopt);
    void setLevels(const Levels& levels);  // throws ValueError unless finite
    void setLevels(double low, double high) { setLevels(Levels{low, high}); }
    Levels levels() const { return m_levels; }
    // 256 entries; used for 2-D images only.
    void setLookupTable(QVector<QRgb> table);
    const QVector<QRgb>& lookupTable() const { return m_table; }
    void clear();

    ArrayPtr image() const { return m_image; }  // the array held, or null
    bool hasImage() const { return m_image != nullptr; }
    int rows() const;
    int columns() const;
    // The rendered image (Indexed8 for 2-D arrays); null without an image.
    const QImage& qImage() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    void invalidate();

    ArrayPtr m_image;
    Levels m_levels;
    QVector<QRgb> m_table;
    mutable QImage m_rendered;
    mutable bool m_dirty = false;
};

}  // namespace qorvex::plot
