// A screenshot of the field picker on a MAT file with nested structures, with
// a pick in each list; saved under the test artifacts for a look by eye.
#include "picker_fixture.h"

#include <QDir>
#include <QImage>
#include <QSet>

namespace {

using namespace picker_test;

// The number of distinct colours inside `rect` of `image`.
int colourCount(const QImage& image, const QRect& rect) {
    QSet<QRgb> colours;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

TEST_F(PickerTest, ScreenshotOfNestedMatFile) {
    const auto dialog = open(writeNestedMat());
    dialog->resize(1100, 520);
    QApplication::processEvents();
    auto* ui = dialog->ui.get();
    clickRow(ui->listView_source_oct, 0);
    clickRow(ui->listView_source_octa, 5);
    clickRow(ui->listView_source_seg, 10);
    QApplication::processEvents();
    ASSERT_TRUE(prompter.calls.empty());

    const QImage shot = dialog->grab().toImage();
    const QString dir = qEnvironmentVariable("TEST_ARTIFACTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/field_picker_nested_mat.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), dialog->size() * dialog->devicePixelRatio());

    EXPECT_EQ(ui->lineEdit_oct_field->text(), "oct");
    EXPECT_EQ(ui->lineEdit_octa_field->text(), "meta.scan.width_mm");
    EXPECT_EQ(ui->lineEdit_seg_field->text(), "seg.RPEBM");

    // Every line of the tree is drawn (text makes many colours in its row),
    // the space below the last line is empty, and the picked line stands out.
    const QStringList expected = nestedMatLines();
    const struct {
        QListView* view;
        int picked;
    } lists[] = {{ui->listView_source_oct, 0}, {ui->listView_source_octa, 5}, {ui->listView_source_seg, 10}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.view->objectName().toStdString());
        ASSERT_EQ(lines(list.view), expected);
        list.view->scrollToTop();
        QApplication::processEvents();
        const QImage view = list.view->viewport()->grab().toImage();
        int lastBottom = 0;
        int drawn = 0;
        for (int row = 0; row < expected.size(); ++row) {
            const QRect r = list.view->visualRect(list.view->model()->index(row, 0));
            if (!r.intersects(view.rect())) continue;
            ++drawn;
            EXPECT_GT(colourCount(view, r), 4) << "row " << row;
            lastBottom = std::max(lastBottom, r.bottom());
        }
        EXPECT_GE(drawn, 6);
        if (lastBottom + 3 < view.height()) {
            EXPECT_EQ(colourCount(view, QRect(0, lastBottom + 2, view.width(), view.height() - lastBottom - 2)), 1);
        }
        list.view->scrollTo(list.view->model()->index(list.picked, 0));
        QApplication::processEvents();
        const QImage scrolled = list.view->viewport()->grab().toImage();
        const QRect picked = list.view->visualRect(list.view->model()->index(list.picked, 0));
        const int other = list.picked == 0 ? 1 : list.picked - 1;
        const QRect unpicked = list.view->visualRect(list.view->model()->index(other, 0));
        EXPECT_NE(scrolled.pixel(picked.left() + 1, picked.center().y()),
                  scrolled.pixel(unpicked.left() + 1, unpicked.center().y()));
    }
}

}  // namespace
