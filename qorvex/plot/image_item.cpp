/*
 * Draws an array as an image, grey values through a 256-entry table and colour values directly.
 * The setters store the array, levels or table and mark the rendering stale, and the next paint
 * converts it once and keeps the result. The view hears of new bounds when the row or column count
 * changes or the image is cleared.
 */
#include "qorvex/plot/image_item.h"

#include "qorvex/core/errors.h"
#include "qorvex/plot/plot_options.h"

#include <QPainter>

#include <cmath>

namespace qorvex::plot {

namespace {
bool isColor(const NdArray& a) { return a.ndim() == 3; }
}  // namespace

ImageItem::ImageItem(QGraphicsItem* parent) : DataItem(parent), m_table(greyTable()) {}

void ImageItem::setImage(ArrayPtr image, std::optional<Levels> levels) {
    if (!image) {
        clear();
        return;
    }
    // A rows x columns x 1 array is reduced to two dimensions, so it is drawn as grey values
    // through the table.
    if (image->ndim() == 3 && image->dim(2) == 1) image = image->take(2, 0);
    const bool ok = image->ndim() == 2 || (image->ndim() == 3 && (image->dim(2) == 3 || image->dim(2) == 4));
    if (!ok)
        throw ValueError(QStringLiteral("an image must be rows x columns (x 3 or x 4), not %1").arg(image->shapeText()));
    if (levels && (!std::isfinite(levels->low) || !std::isfinite(levels->high)))
        throw ValueError(QStringLiteral("display levels must be finite"));
    const bool boundsChange = !m_image || m_image->dim(0) != image->dim(0) || m_image->dim(1) != image->dim(1);
    // Qt needs this call while boundingRect() still returns the old size, so it comes before
    // m_image is replaced.
    if (boundsChange) prepareGeometryChange();
    m_image = std::move(image);
    // Levels set earlier do not carry over. Without given ones, 8-bit colour uses 0 to 255 and
    // other images take theirs from the data.
    if (levels) m_levels = *levels;
    else if (isColor(*m_image) && m_image->dtype() == DType::UInt8) m_levels = {0.0, 255.0};
    else m_levels = dataLevels(*m_image);
    invalidate();
    if (boundsChange) emit boundsChanged();
}

void ImageItem::setLevels(const Levels& levels) {
    if (!std::isfinite(levels.low) || !std::isfinite(levels.high))
        throw ValueError(QStringLiteral("display levels must be finite"));
    if (levels == m_levels) return;
    m_levels = levels;
    invalidate();
}

void ImageItem::setLookupTable(QVector<QRgb> table) {
    if (table.size() != 256) throw ValueError(QStringLiteral("a lookup table needs 256 entries"));
    if (table == m_table) return;
    m_table = std::move(table);
    // Colour images do not use the table, so their rendering stays valid.
    if (m_image && !isColor(*m_image)) invalidate();
}

void ImageItem::clear() {
    if (!m_image) return;
    prepareGeometryChange();
    m_image.reset();
    m_rendered = QImage();
    m_dirty = false;
    update();
    emit boundsChanged();
}

int ImageItem::rows() const { return m_image ? static_cast<int>(m_image->dim(0)) : 0; }
int ImageItem::columns() const { return m_image ? static_cast<int>(m_image->dim(1)) : 0; }

void ImageItem::invalidate() {
    m_dirty = true;
    update();
}

const QImage& ImageItem::qImage() const {
    if (m_dirty) {
        // Cleared before the conversion, so one that throws is not tried again at each repaint,
        // but after the next invalidate().
        m_dirty = false;
        m_rendered = isColor(*m_image) ? toColorImage(*m_image, m_levels) : toIndexed8(*m_image, m_levels, m_table);
    }
    return m_rendered;
}

QRectF ImageItem::boundingRect() const {
    if (!m_image) return {};
    // The half-pixel shift puts pixel centres on whole numbers: 400 columns reach from -0.5 to
    // 399.5, and curve sample 0 lies at the middle of column 0.
    return QRectF(-0.5, -0.5, columns(), rows());
}

void ImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (!m_image) return;
    // Exceptions must not travel through Qt's painting code, so a failed conversion is logged
    // here.
    try {
        const QImage& img = qImage();
        if (!img.isNull()) painter->drawImage(boundingRect(), img);
    } catch (const std::exception& e) {
        qCWarning(lcPlot) << "image item not drawn:" << e.what();
    }
}

}  // namespace qorvex::plot
