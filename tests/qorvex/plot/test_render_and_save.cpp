#include "qorvex/core/errors.h"
#include "qorvex/plot/colormap.h"
#include "qorvex/plot/plot_options.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/plot/stack_writer.h"

#include "qt_app.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tiffio.h>

using namespace qorvex;
using namespace qorvex::plot;

namespace {

// A phantom-like B-frame: bright band between rows 20 and 40.
ArrayPtr phantomFrame(std::int64_t rows, std::int64_t cols) {
    ArrayBuilder b(DType::Float32, {rows, cols});
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) b.data<float>()[r * cols + c] = (r >= 20 && r < 40) ? 200.f : 30.f;
    return std::move(b).finish();
}

TEST(Screenshot, CurvesIndicatorAndImageShowAtTheirPixels) {
    qtApp();
    setDefaultBackground(QColor(0x15, 0x15, 0x15));
    PlotView view;
    auto* plot = new host::CurveEditorPlot(false);
    view.setCentralItem(plot);
    plot->setAspectLocked(true);
    plot->invertY(true);
    view.resize(640, 400);
    auto* image = new ImageItem;
    image->setImage(phantomFrame(64, 128), Levels{0, 255});
    plot->set_added_items(image);
    const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 128, 255)};
    QVector<QVector<double>> curves;
    QVector<host::CurvePen> pens;
    for (int i = 0; i < 3; ++i) {
        curves << QVector<double>(128, 10.0 + 20.0 * i);
        pens << host::CurvePen{colours[i], 3, Qt::SolidLine, true};
    }
    plot->set_curve(curves, pens);
    plot->plot();
    auto* marker = new PlotDataItem(makePen(QColor(255, 255, 0), 2));
    marker->setZValue(30);
    marker->setData({64, 64}, {0, 63});
    plot->addItem(marker);
    view.show();
    QCoreApplication::processEvents();

    const QImage shot = view.grab().toImage();
    const QString dir = qEnvironmentVariable("TEST_ARTIFACTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    shot.save(dir + "/plot_screenshot.png");

    auto probe = [&](double x, double y) { return shot.pixelColor(view.mapFromData({x, y}).toPoint()); };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(probe(20, 10.0 + 20.0 * i), colours[i]) << i;
    EXPECT_EQ(probe(64, 5), QColor(255, 255, 0));
    EXPECT_EQ(probe(100, 25), QColor(200, 200, 200));
    EXPECT_EQ(probe(100, 57), QColor(30, 30, 30));
    // Outside the image (aspect lock leaves a margin): the background.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 2), QColor(0x15, 0x15, 0x15));
    setDefaultBackground(Qt::black);
}

TEST(StackWriter, WritesPagesThroughLevelsAndBurnsCurves) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("stack.tif");
    StackWriteRequest req;
    req.volume = NdArray::fromVector<std::uint16_t>({2, 3, 4}, {0, 100, 200, 300, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                  300, 300, 300, 300, 0, 0, 0, 0, 0, 0, 0, 0});
    req.levels = Levels{0, 300};
    writeTiffStack(path, req);
    TIFF* t = TIFFOpen(path.toUtf8().constData(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
    std::vector<std::uint8_t> line(4);
    ASSERT_EQ(TIFFReadScanline(t, line.data(), 0, 0), 1);
    EXPECT_EQ(line, (std::vector<std::uint8_t>{0, 85, 170, 255}));
    TIFFClose(t);
    EXPECT_FALSE(QFile::exists(path + ".part"));

    req.curves = {NdArray::fromVector<double>({2, 4}, {1, 1, 1, 1, 2, 2, 2, 2})};
    req.curveColors = {QColor(255, 0, 0)};
    writeTiffStack(path, req);
    t = TIFFOpen(path.toUtf8().constData(), "r");
    ASSERT_NE(t, nullptr);
    std::uint16_t spp = 0;
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    EXPECT_EQ(spp, 3);
    std::vector<std::uint8_t> rgb(12);
    ASSERT_EQ(TIFFReadScanline(t, rgb.data(), 0, 0), 1);
    ASSERT_EQ(TIFFReadScanline(t, rgb.data(), 1, 0), 1);
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[4], 0);
    TIFFClose(t);
    EXPECT_THROW(writeTiffStack(path, StackWriteRequest{}), ValueError);
}

}  // namespace
