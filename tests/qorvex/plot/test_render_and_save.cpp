/*
 * Renders whole scenes and reads back single pixels, then writes TIFF stacks and reads them again.
 * The screenshot tests set the default background before they build a view and set it to black at
 * the end, because the setting carries over to later views. The stack test reuses one request and
 * one path, first without curves and then with them, so its second write also replaces an existing
 * file.
 */
#include "qorvex/core/errors.h"
#include "qorvex/plot/colormap.h"
#include "qorvex/plot/plot_options.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/plot/stack_writer.h"
#include "qorvex/utils/fileIO.h"

#include "qt_app.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qorvex;
using namespace qorvex::plot;

namespace {

// A phantom-like B-frame: bright band between rows 20 and 40.
ArrayPtr phantomFrame(std::int64_t rows, std::int64_t cols) {
    ArrayBuilder b(DType::Float32, {rows, cols});
    // Values are stored row by row, so element (r, c) sits at r * cols + c; with 128 columns, row
    // 20 starts at 2560.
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
    // 64 rows by 128 columns in 640 x 400 gives 5 pixels per unit, the smaller of 640 / 128 and
    // 400 / 64. The image is then 320 pixels high, with 40 pixels of background above and below.
    image->setImage(phantomFrame(64, 128), Levels{0, 255});
    plot->set_added_items(image);
    const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 128, 255)};
    QVector<QVector<double>> curves;
    QVector<host::CurvePen> pens;
    for (int i = 0; i < 3; ++i) {
        // Flat curves at rows 10, 30 and 50, one value per column; the middle one crosses the
        // bright band.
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
    // Saved before the comparisons, so the picture is there to look at when one of them fails.
    shot.save(dir + "/plot_screenshot.png");

    // Probes are given in data coordinates and mapped by the view, so the expectations below do
    // not depend on the scale.
    auto probe = [&](double x, double y) { return shot.pixelColor(view.mapFromData({x, y}).toPoint()); };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(probe(20, 10.0 + 20.0 * i), colours[i]) << i;
    // Row 5 is clear of the nearest curve at row 10, and the curve probes at x = 20 are clear of
    // this marker at x = 64.
    EXPECT_EQ(probe(64, 5), QColor(255, 255, 0));
    // With levels 0 to 255 a data value is its own grey: 200 inside the band, 30 outside it.
    EXPECT_EQ(probe(100, 25), QColor(200, 200, 200));
    EXPECT_EQ(probe(100, 57), QColor(30, 30, 30));
    // Outside the image (aspect lock leaves a margin): the background.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 2), QColor(0x15, 0x15, 0x15));
    setDefaultBackground(Qt::black);
}

// The modules ask for the dark background with alpha 0x3c: the view paints
// it opaque, not blended into the light widget palette beneath.
TEST(Screenshot, DarkBackgroundIsOpaqueOverALightPalette) {
    qtApp();
    const struct {
        QColor asked, shown;
    } cases[] = {
        {QColor(0x15, 0x15, 0x15, 0x3c), QColor(0x15, 0x15, 0x15)},
        {QColor(0x15, 0x15, 0x15), QColor(0x15, 0x15, 0x15)},
        {QColor(40, 60, 80, 0), QColor(40, 60, 80)},
    };
    for (const auto& c : cases) {
        setDefaultBackground(c.asked);
        QWidget window;
        QPalette light = window.palette();
        // A light colour beneath makes blending easy to see: 0x15 at alpha 0x3c over 240 would
        // come out near 188 instead of 21.
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) light.setColor(role, QColor(240, 240, 240));
        window.setPalette(light);
        window.resize(400, 300);
        auto* view = new PlotView(&window);
        view->setGeometry(0, 0, 400, 300);
        auto* plot = new PlotItem;
        view->setCentralItem(plot);
        plot->setAspectLocked(true);
        auto* image = new ImageItem;
        image->setImage(NdArray::full<std::uint8_t>({10, 10}, 255), Levels{0, 255});
        plot->addItem(image);
        window.show();
        QCoreApplication::processEvents();
        const QImage shot = view->grab().toImage();
        // The 10 x 10 image takes 300 of the 400 pixels across, leaving 50 on either side. So x =
        // 5 and x = 395 show background and x = 200 shows the image.
        EXPECT_EQ(shot.pixelColor(5, 150), c.shown) << c.asked.name(QColor::HexArgb).toStdString();
        EXPECT_EQ(shot.pixelColor(395, 150), c.shown);
        EXPECT_EQ(shot.pixelColor(200, 150), QColor(Qt::white));
    }
    setDefaultBackground(Qt::black);
}

TEST(StackWriter, WritesPagesThroughLevelsAndBurnsCurves) {
    qtApp();
    QTemporaryDir tmp;
    const QString path = tmp.filePath("stack.tif");
    StackWriteRequest req;
    // Two pages of 3 rows by 4 columns. The first row of page 0 is a ramp, and the first row of
    // page 1, from index 12 on, is at the top level.
    req.volume = NdArray::fromVector<std::uint16_t>({2, 3, 4}, {0, 100, 200, 300, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                  300, 300, 300, 300, 0, 0, 0, 0, 0, 0, 0, 0});
    req.levels = Levels{0, 300};
    writeTiffStack(path, req);
    StackImage grey = FileIO::read_stack_image_file(path);
    ASSERT_EQ(grey.image->shape(), (Shape{2, 3, 4}));
    EXPECT_EQ(grey.image->dtype(), DType::UInt8);
    const auto bytes = grey.image->toVector<std::uint8_t>();
    // The levels map 0..300 to 0..255: 100 * 255 / 300 = 85 and 200 * 255 / 300 = 170.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{0, 85, 170, 255}));
    EXPECT_EQ(bytes[12], 255);
    // Hidden files are listed too, so a temporary file left behind by the writer would show up
    // here.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"stack.tif"});

    // Curves: RGB pages, each curve in its colour on its page's rows.
    req.curves = {NdArray::fromVector<double>({2, 4}, {1, 1, 1, 1, 2, 2, 2, 2})};
    // The curve array is pages by columns and holds row positions: row 1 across page 0, row 2
    // across page 1.
    req.curveColors = {QColor(255, 0, 0)};
    writeTiffStack(path, req);
    StackImage rgb = FileIO::read_stack_image_file(path);
    ASSERT_EQ(rgb.image->shape(), (Shape{2, 3, 4, 3}));
    EXPECT_EQ(rgb.info.value("photometric").asInt(), 2);  // RGB
    auto px = [&](std::int64_t page, std::int64_t row, std::int64_t col) {
        // Every take() removes the leading axis, first page, then row, then column, which leaves
        // the three colour bytes.
        const auto v = rgb.image->take(0, page)->take(0, row)->take(0, col)->toVector<std::uint8_t>();
        return QColor(v[0], v[1], v[2]);
    };
    EXPECT_EQ(px(0, 1, 1), QColor(255, 0, 0));
    EXPECT_EQ(px(0, 0, 3), QColor(255, 255, 255));  // the grey image beside it
    EXPECT_EQ(px(0, 2, 1), QColor(0, 0, 0));
    EXPECT_EQ(px(1, 2, 2), QColor(255, 0, 0));
    EXPECT_EQ(px(1, 0, 2), QColor(255, 255, 255));
    EXPECT_EQ(px(1, 1, 2), QColor(0, 0, 0));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"stack.tif"});

    EXPECT_THROW(writeTiffStack(path, StackWriteRequest{}), ValueError);
    // A failed write leaves the previous file as it was.
    EXPECT_THROW(writeTiffStack(tmp.filePath("no/such/folder/x.tif"), req), HostError);
    // The empty request above was aimed at this same path, so the RGB stack has to survive its
    // rejection.
    EXPECT_EQ(FileIO::read_stack_image_file(path).image->shape(), (Shape{2, 3, 4, 3}));
}

}  // namespace
