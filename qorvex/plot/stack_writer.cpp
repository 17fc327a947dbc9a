/*
 * Renders a 3-D volume into 8-bit pages in memory and hands the finished array to the file layer.
 * Each frame is mapped to grey through one set of levels, converted to RGB and overdrawn when
 * there are curves, then copied row by row into one packed buffer.
 */
#include "qorvex/plot/stack_writer.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QPainter>
#include <QPainterPath>

#include <climits>
#include <cmath>
#include <cstring>

namespace qorvex::plot {

namespace {

// Counts rendered bytes, so curves triple the cost: 6 Gi elements pass as grey but are refused as
// RGB (18 GiB).
constexpr std::int64_t kMaxBytes = std::int64_t{16} << 30;

QImage burnCurves(const QImage& grey, const StackWriteRequest& req, std::int64_t page) {
    QImage rgb = grey.convertToFormat(QImage::Format_RGB888);
    QPainter p(&rgb);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t i = 0; i < req.curves.size(); ++i) {
        const ArrayPtr& c = req.curves[i];
        // A curve with fewer rows than the volume has frames is left out of the later pages.
        if (!c || c->ndim() != 2 || page >= c->dim(0)) continue;
        const ArrayPtr row = c->take(0, page);
        const auto ys = row->toVector<double>();
        QPainterPath path;
        bool open = false;
        for (std::size_t x = 0; x < ys.size(); ++x) {
            // A non-finite depth breaks the line: 4, 5, NaN, 7 joins 4 to 5 and starts afresh at
            // 7.
            if (!std::isfinite(ys[x])) {
                open = false;
                continue;
            }
            // The half shifts to pixel centres: depth 10 in column 3 is drawn at (3.5, 10.5).
            const QPointF pt(static_cast<double>(x) + 0.5, ys[x] + 0.5);
            if (open) path.lineTo(pt);
            else path.moveTo(pt);
            open = true;
        }
        p.setPen(QPen(i < req.curveColors.size() ? req.curveColors[i] : QColor(Qt::red), 1.0));
        p.drawPath(path);
    }
    p.end();
    return rgb;
}

}  // namespace

ArrayPtr renderStack(const StackWriteRequest& req) {
    if (!req.volume || req.volume->ndim() != 3 || req.volume->size() == 0)
        throw ValueError(QStringLiteral("an image stack needs a non-empty 3-D volume"));
    const std::int64_t pages = req.volume->dim(0), rows = req.volume->dim(1), cols = req.volume->dim(2);
    const bool withCurves = !req.curves.empty();
    const std::int64_t channels = withCurves ? 3 : 1;
    if (req.volume->size() * channels > kMaxBytes || rows > INT_MAX || cols > INT_MAX)
        throw ValueError(QStringLiteral("the image stack is too large to write"));
    // Taken once from the whole volume, so brightness stays comparable between pages.
    const Levels levels = req.levels ? *req.levels : dataLevels(*req.volume);

    Shape shape{pages, rows, cols};
    if (withCurves) shape.push_back(channels);
    ArrayBuilder out(DType::UInt8, shape, Buffer::Uninitialized{});
    const auto lineBytes = static_cast<std::size_t>(cols * channels);
    auto* dst = out.data<std::uint8_t>();
    for (std::int64_t k = 0; k < pages; ++k) {
        QImage page = toIndexed8(*req.volume->take(0, k), levels, greyTable());
        if (withCurves) page = burnCurves(page, req, k);
        // QImage pads scan lines to 4 bytes: five RGB columns use 15 of 16, and only those 15 are
        // copied.
        for (std::int64_t r = 0; r < rows; ++r, dst += lineBytes)
            std::memcpy(dst, page.constScanLine(static_cast<int>(r)), lineBytes);
    }
    return std::move(out).finish();
}

void writeTiffStack(const QString& filename, const StackWriteRequest& req) {
    FileIO::write_stack_image_file(filename, renderStack(req));
}

}  // namespace qorvex::plot
