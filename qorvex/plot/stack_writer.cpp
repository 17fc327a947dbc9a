#include "qorvex/plot/stack_writer.h"

#include "qorvex/core/errors.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace qorvex::plot {

namespace {

constexpr std::int64_t kMaxBytes = std::int64_t{16} << 30;

QImage burnCurves(const QImage& grey, const StackWriteRequest& req, std::int64_t page) {
    QImage rgb = grey.convertToFormat(QImage::Format_RGB888);
    QPainter p(&rgb);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t i = 0; i < req.curves.size(); ++i) {
        const ArrayPtr& c = req.curves[i];
        if (!c || c->ndim() != 2 || page >= c->dim(0)) continue;
        const ArrayPtr row = c->take(0, page);
        const auto ys = row->toVector<double>();
        QPainterPath path;
        bool open = false;
        for (std::size_t x = 0; x < ys.size(); ++x) {
            if (!std::isfinite(ys[x])) {
                open = false;
                continue;
            }
            const QPointF pt(static_cast<double>(x) + 0.5, ys[x] + 0.5);
            if (open) path.lineTo(pt);
            else path.moveTo(pt);
            open = true;
        }
        p.setPen(QPen(i < req.curveColors.size() ? req.curveColors[i] : QColor(Qt::red), 1.0));
        p.drawPath(path);
    }
    return rgb;
}

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};

}  // namespace

void writeTiffStack(const QString& filename, const StackWriteRequest& req) {
    if (!req.volume || req.volume->ndim() != 3 || req.volume->size() == 0)
        throw ValueError(QStringLiteral("an image stack needs a non-empty 3-D volume"));
    const std::int64_t pages = req.volume->dim(0);
    const bool withCurves = !req.curves.empty();
    if (req.volume->size() * (withCurves ? 3 : 1) > kMaxBytes)
        throw ValueError(QStringLiteral("the image stack is too large to write"));
    const Levels levels = req.levels ? *req.levels : dataLevels(*req.volume);

    const QString tmp = filename + QStringLiteral(".part");
    const char* mode = req.volume->size() * (withCurves ? 3 : 1) > (std::int64_t{3} << 30) ? "w8" : "w";
    try {
        std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(QFile::encodeName(tmp).constData(), mode));
        if (!tif) throw HostError(QStringLiteral("cannot open %1 for writing").arg(tmp));
        for (std::int64_t k = 0; k < pages; ++k) {
            QImage page = toIndexed8(*req.volume->take(0, k), levels, greyTable());
            if (withCurves) page = burnCurves(page, req, k);
            const int spp = withCurves ? 3 : 1;
            TIFF* t = tif.get();
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width()));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height()));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, withCurves ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(std::min<std::int64_t>(k, 65535)),
                         static_cast<uint16_t>(std::min<std::int64_t>(pages, 65535)));
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
            for (int r = 0; r < page.height(); ++r)
                if (TIFFWriteScanline(t, page.scanLine(r), static_cast<uint32_t>(r), 0) < 0)
                    throw HostError(QStringLiteral("writing %1 failed").arg(tmp));
            if (!TIFFWriteDirectory(t)) throw HostError(QStringLiteral("writing %1 failed").arg(tmp));
        }
        TIFF* done = tif.release();
        TIFFClose(done);
    } catch (...) {
        QFile::remove(tmp);
        throw;
    }
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(filename).constData()) != 0) {
        QFile::remove(tmp);
        throw HostError(QStringLiteral("cannot replace %1").arg(filename));
    }
}

}  // namespace qorvex::plot
