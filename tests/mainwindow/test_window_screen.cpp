// On a real display: the window as a user meets it. The theme on the side
// column, the docks and a dialog the window opens (screenshots measured);
// text in the dark theme (tooltips of styled buttons, the loader settings'
// clear buttons, the open-file dialog's file types) against its background;
// the browse buttons beside the path fields; the resolution dialog's help
// button; the "Select Data Type" box closed with Esc or the close control; a
// long status message beside the read-outs, and its log line.

#include "screen_pixels.h"
#include "scripted_prompter.h"
#include "shown_window.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "window/StatusReadouts.h"
#include "window/ScanStore.h"
#include "phantom.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/dock_area.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QGraphicsView>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Calls `act` once with the first modal dialog that opens from now on.
void whenModalOpens(const std::function<void(QDialog*)>& act) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start();
}

QImage shotOf(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels that stand out from the background luminance by more than 90:
// text and icons.
int contrastingPixels(const QImage& shot, int background) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) n += std::abs(luminance(shot.pixel(x, y)) - background) > 90;
    return n;
}

// ---- theme ----------------------------------------------------------------------------------

struct ThemeCase {
    const char* theme;
    int lowest, highest;  // the background luminance the theme allows
};

class WindowTheme : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(WindowTheme, SideColumnDocksAndDialogsTakeTheTheme) {
    const ThemeCase c = GetParam();
    StrataView window(nullptr, nullptr, QString::fromLatin1(c.theme));
    StrataPanel* panel = showWindowWithPanel(window);
    ASSERT_TRUE(panel);
    QTest::qWait(300);

    // The side column: its background, and text that reads on it.
    const QImage side = shotOf(window.ui()->widget_side_panel);
    const int sideBackground = backgroundLuminance(side);
    EXPECT_GE(sideBackground, c.lowest);
    EXPECT_LE(sideBackground, c.highest);
    EXPECT_GT(contrastingPixels(side, sideBackground), 300);

    // Each dock around its views (toolbars, level boxes, the 3-D strip).
    for (Dock* dock : {panel->docks().bframeA(), panel->docks().bframeB(), panel->docks().enface(),
                       panel->docks().view3d()}) {
        SCOPED_TRACE(dock->title().toStdString());
        QRegion views;
        for (QWidget* w : dock->findChildren<QWidget*>())
            if (qobject_cast<QGraphicsView*>(w) || w->inherits("QOpenGLWidget"))
                views += QRect(w->mapTo(dock, QPoint(0, 0)), w->size());
        const QImage shot = shotOf(dock);
        const int background = backgroundLuminance(shot, views);
        EXPECT_GE(background, c.lowest);
        EXPECT_LE(background, c.highest);
        if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty() && dock == panel->docks().view3d())
            shotOf(&window).save(QString::fromUtf8(dir) + "/window_theme_" + c.theme + ".png");
    }

    // The load settings dialog the window opens.
    int dialogBackground = -1, dialogText = 0;
    whenModalOpens([&](QDialog* dialog) {
        const QImage shot = shotOf(dialog);
        dialogBackground = backgroundLuminance(shot);
        dialogText = contrastingPixels(shot, dialogBackground);
        dialog->reject();
    });
    QTest::mouseClick(window.ui()->pushButton_load_settings, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogBackground >= 0; }, 10000));
    EXPECT_GE(dialogBackground, c.lowest);
    EXPECT_LE(dialogBackground, c.highest);
    EXPECT_GT(dialogText, 100);
}

INSTANTIATE_TEST_SUITE_P(Themes, WindowTheme,
                         ::testing::Values(ThemeCase{"dark", 20, 90}, ThemeCase{"light", 190, 255}),
                         [](const auto& info) { return std::string(info.param.theme); });

// ---- text in the dark theme ---------------------------------------------------------------

// What the user reads in the dark theme stands out from its background by at
// least 4.5:1 (WCAG AA), measured on grabs.
class DarkThemeText : public ::testing::Test {
protected:
    void SetUp() override {
        panel = showWindowWithPanel(window);
        ASSERT_TRUE(panel);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 20000));
    }
    // The tooltip shown while the pointer rests on `button`, reached from
    // where the pointer was (from a button whose tooltip shows, the tooltip
    // is shown again with the new text).
    static QImage toolTipOf(QWidget* button) {
        QWidget* tip = nullptr;
        const auto shown = [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->windowType() == Qt::ToolTip && w->isVisible() && w->property("text") == button->toolTip()) tip = w;
            return tip != nullptr;
        };
        // The pointer itself moves, so that the display reports the motion
        // (again, from beside the centre, when the first rest passed unseen).
        QCursor::setPos(button->mapToGlobal(button->rect().center()));
        for (int attempt = 1; attempt < 3 && !QTest::qWaitFor(shown, 2500); ++attempt) {
            QCursor::setPos(button->mapToGlobal(button->rect().center()) + QPoint(attempt * 3, 0));
            QTest::qWait(100);
            QCursor::setPos(button->mapToGlobal(button->rect().center()));
        }
        if (!tip) return {};
        QTest::qWait(100);
        // What the display shows of it.
        const QImage shot = tip->screen()
                                ->grabWindow(0, tip->x(), tip->y(), tip->width(), tip->height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
            shot.save(QString::fromUtf8(dir) + "/tooltip_" + button->objectName() + ".png");
        return shot;
    }

    StrataView window;  // dark by default
    StrataPanel* panel = nullptr;
};

TEST_F(DarkThemeText, ToolTipsOfStyledButtons) {
    auto& u = *window.ui();
    auto* transpose = panel->findChild<QPushButton*>("pushButton_transp");
    ASSERT_TRUE(transpose);
    for (QWidget* button : {static_cast<QWidget*>(u.pushButton_openOCT), static_cast<QWidget*>(u.pushButton_openOCTA),
                            static_cast<QWidget*>(u.pushButton_openSeg), static_cast<QWidget*>(transpose)}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage tip = toolTipOf(button);
        ASSERT_FALSE(tip.isNull());
        EXPECT_LE(luminance(backgroundColour(tip)), 90);
        EXPECT_GE(textContrast(tip), 4.5);
    }
}

// A one-line tip is as tall as its text, margins and border need, and its
// lowest ink (the descenders of "p", "g" and "_") stays above its bottom
// margin: on the window's buttons and on a field of the load settings dialog.
TEST_F(DarkThemeText, OneLineToolTipsShowTheirDescenders) {
    const auto expectWhole = [](QWidget* widget) {
        SCOPED_TRACE(widget->toolTip().toStdString());
        ASSERT_FALSE(widget->toolTip().contains(u'\n'));
        const QImage tip = toolTipOf(widget);
        ASSERT_FALSE(tip.isNull()) << "no tooltip";
        QWidget* label = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowType() == Qt::ToolTip && w->isVisible()) label = w;
        ASSERT_TRUE(label);
        EXPECT_GE(label->height(), label->sizeHint().height());
        const int margin = label->property("margin").toInt();
        // Inside the 1-pixel border.
        const QImage inner = tip.copy(tip.rect().adjusted(1, 1, -1, -1));
        const int background = backgroundLuminance(inner);
        int lowestInk = -1;
        for (int y = 0; y < inner.height(); ++y)
            for (int x = 0; x < inner.width(); ++x)
                if (std::abs(luminance(inner.pixel(x, y)) - background) > 40) lowestInk = y;
        ASSERT_GE(lowestInk, 0) << "no text";
        EXPECT_LT(lowestInk, inner.height() - margin) << "the text is cut at the tip's bottom";
    };
    QPushButton* load = window.ui()->pushButton_loadData;
    load->setToolTip("badhdr.load_oct");
    auto* transpose = panel->findChild<QPushButton*>("pushButton_transp");
    ASSERT_TRUE(transpose);
    ASSERT_EQ(transpose->toolTip(), "Transpose OFF");
    // The pointer comes from outside the window.
    QCursor::setPos(window.geometry().bottomRight() + QPoint(50, 50));
    QTest::qWait(200);
    expectWhole(load);
    expectWhole(transpose);

    bool checked = false;
    whenModalOpens([&](QDialog* dialog) {
        QApplication::setActiveWindow(dialog);
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog, 20000));
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>())
            if (!checked && field->toolTip().startsWith("Space-separated file patterns")) {
                expectWhole(field);
                checked = true;
            }
        dialog->reject();
    });
    QTest::mouseClick(window.ui()->pushButton_load_settings, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 10000));
    EXPECT_TRUE(checked);
}

TEST_F(DarkThemeText, ClearButtonsOfTheLoaderSettings) {
    std::vector<double> contrasts;
    whenModalOpens([&](QDialog* dialog) {
        for (QToolButton* clear : dialog->findChildren<QToolButton*>())
            if (clear->toolTip() == "Clear") contrasts.push_back(textContrast(shotOf(clear), 2));
        dialog->reject();
    });
    QTest::mouseClick(window.ui()->pushButton_load_settings, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !contrasts.empty(); }, 10000));
    EXPECT_EQ(contrasts.size(), 3u);
    for (double contrast : contrasts) EXPECT_GE(contrast, 4.5);
}

TEST_F(DarkThemeText, FileTypesListOfTheOpenFileDialog) {
    QImage list;
    whenModalOpens([&](QDialog* dialog) {
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        if (types) {
            QTest::mouseClick(types, Qt::LeftButton);
            if (QTest::qWaitFor([&] { return types->view()->isVisible(); }, 5000)) {
                QTest::qWait(200);
                // The current row is highlighted: the others show the list's own colours.
                list = shotOf(types->view());
                QPainter(&list).fillRect(types->view()->visualRect(types->view()->currentIndex()),
                                         QColor(backgroundColour(list)));
                types->hidePopup();
            }
        }
        dialog->reject();
    });
    QTest::mouseClick(window.ui()->pushButton_openOCT, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.isNull(); }, 10000));
    EXPECT_LE(luminance(backgroundColour(list)), 90);
    EXPECT_GE(textContrast(list), 4.5);
}

// ---- browse buttons -----------------------------------------------------------------------

TEST(BrowseButtons, ShowAnIconOrElseAText) {
    StrataView window;
    ASSERT_TRUE(showWindowWithPanel(window));
    auto& u = *window.ui();
    for (QPushButton* browse : {u.pushButton_openOCT, u.pushButton_openOCTA, u.pushButton_openSeg}) {
        SCOPED_TRACE(browse->objectName().toStdString());
        const QImage shot = shotOf(browse);
        EXPECT_GT(browse->width(), 8);
        EXPECT_GT(contrastingPixels(shot, backgroundLuminance(shot)), 20);
    }
    // Without an icon the button says what it is for.
    showBrowseIcon(u.pushButton_openSeg, QIcon());
    u.pushButton_openSeg->setIcon(QIcon());
    QTest::qWait(100);
    EXPECT_EQ(u.pushButton_openSeg->text(), "...");
    const QImage shot = shotOf(u.pushButton_openSeg);
    EXPECT_GT(contrastingPixels(shot, backgroundLuminance(shot)), 2);
}

// ---- the resolution dialog -------------------------------------------------------------

TEST(ResolutionDialog, TheHelpButtonShowsWhatItIsAndExplains) {
    ScriptedPrompter prompter;
    StrataView window;
    ASSERT_TRUE(showWindowWithPanel(window));
    strataview::phantom::PhantomOptions o;
    o.frames = 4;
    o.rows = 32;
    o.ascans = 16;
    window.store().install(window.scan().withVolumes({.oct = strataview::phantom::make_phantom(o).oct}));
    int helpPixels = -1;
    whenModalOpens([&](QDialog* dialog) {
        auto* help = dialog->findChild<QPushButton*>("pushButton_help");
        if (help) {
            const QImage shot = shotOf(help);
            helpPixels = contrastingPixels(shot, backgroundLuminance(shot));
            QTest::mouseClick(help, Qt::LeftButton);
        }
        dialog->reject();
    });
    QTest::mouseClick(window.ui()->pushButton_update_resolution, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return helpPixels >= 0; }, 10000));
    EXPECT_GT(helpPixels, 20);  // an icon or a text, not a blank face
    ASSERT_EQ(prompter.count("information"), 1);
    EXPECT_EQ(prompter.calls.back().title, "Help");
}

// ---- the side column on a small screen ------------------------------------------------

// At 1280 x 720 the side column is taller than the window: it scrolls with a
// bar of the style's width in the theme's colours, and dragging the bar to
// its end brings the last boundary rows and Save into view.
TEST(SideColumn, ScrollsWithAThemedBarAPointerCanTake) {
    StrataView window;  // dark
    StrataPanel* panel = showWindowWithPanel(window);
    ASSERT_TRUE(panel);
    window.resize(1280, 720);
    QTest::qWait(300);
    QScrollArea* area = window.ui()->scrollArea;
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible()) << "the column fits the window";
    EXPECT_GE(bar->width(), window.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    EXPECT_GE(bar->width(), 10);
    const QImage face = shotOf(bar);
    if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
        shotOf(&window).save(QString::fromUtf8(dir) + "/side_column_1280x720.png");
    EXPECT_LE(backgroundLuminance(face), 90) << "not in the dark theme's colours";

    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    ASSERT_FALSE(handle.isEmpty());
    QTest::mousePress(bar, Qt::LeftButton, {}, handle.center());
    QTest::mouseMove(bar, QPoint(handle.center().x(), bar->height() - 1));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(handle.center().x(), bar->height() - 1));
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::qWait(100);
    for (const char* name : {"checkBox_izrpe", "checkBox_choroid", "pushButton_save_to_file"}) {
        SCOPED_TRACE(name);
        auto* widget = area->findChild<QWidget*>(name);
        ASSERT_TRUE(widget);
        const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
        EXPECT_TRUE(area->viewport()->rect().contains(shown)) << "hidden below the column's end";
    }
}

// ---- "Select Data Type" ----------------------------------------------------------------

class SelectDataType : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        strataview::phantom::PhantomOptions o;
        o.frames = 4;
        o.rows = 32;
        o.ascans = 16;
        ASSERT_TRUE(showWindowWithPanel(window));
        QApplication::setActiveWindow(&window);
        // With an OCT volume loaded every dropped volume file is asked about.
        window.store().install(window.scan().withVolumes({.oct = strataview::phantom::make_phantom(o).oct}));
        dropped = QDir(folder.path()).filePath("more.tif");
        QFile file(dropped);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Drops the file on the window; `close` closes the box it asks.
    // Whether the box closed by itself.
    bool dropAndClose(const std::function<void(QMessageBox*)>& close) {
        bool closedByUser = false;
        whenModalOpens([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            title = box ? box->windowTitle() : QString();
            if (box) close(box);
            closedByUser = QTest::qWaitFor([&] { return !dialog->isVisible(); }, 3000);
            // A box that stays open is ended, so that the test goes on.
            if (!closedByUser) dialog->done(0);
        });
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dropped)});
        QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.ui()->centralwidget, &enter);
        QDropEvent drop(QPointF(40, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.ui()->centralwidget, &drop);
        return closedByUser;
    }

    QTemporaryDir folder;
    StrataView window;
    QString dropped, title;
};

TEST_F(SelectDataType, EscMeansNone) {
    const quint64 generation = window.scan().generation;
    EXPECT_TRUE(dropAndClose([](QMessageBox* box) {
        // The box takes the focus, as a window manager activates a new dialog.
        QApplication::setActiveWindow(box);
        ASSERT_TRUE(box->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }));
    EXPECT_EQ(title, "Select Data Type");
    EXPECT_TRUE(window.loading()._volume_load_worker() == nullptr);
    EXPECT_EQ(window.scan().generation, generation);
}

TEST_F(SelectDataType, TheCloseControlMeansNone) {
    const quint64 generation = window.scan().generation;
    EXPECT_TRUE(dropAndClose([](QMessageBox* box) { box->windowHandle()->close(); }));
    EXPECT_EQ(title, "Select Data Type");
    EXPECT_TRUE(window.loading()._volume_load_worker() == nullptr);
    EXPECT_EQ(window.scan().generation, generation);
}

// ---- status messages -----------------------------------------------------------------

QStringList gLogged;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) { gLogged << message; }

TEST(StatusMessages, ALongMessageIsElidedLeftOfTheReadouts) {
    StrataView window;
    ASSERT_TRUE(showWindowWithPanel(window));
    // The pointer rests off the window, so no hover rewrites the read-outs.
    QCursor::setPos(window.geometry().bottomRight() + QPoint(200, 200));
    QStatusBar* bar = window.ui()->statusbar;
    window.readouts().status_mouse_pos()->setText("(120, 48)");
    window.readouts().status_pixel_value_pos()->setText("1234");
    QTest::qWait(100);
    QRect readouts;
    for (QLabel* label : window.readouts()._status_labels()) readouts |= label->geometry();
    readouts.setTop(0);
    readouts.setBottom(bar->height() - 1);
    // The window may still be settling (a late layout or repaint): measure
    // the read-outs once two shots agree.
    const auto settledReadouts = [&] {
        QImage shot = shotOf(bar).copy(readouts);
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(100);
            const QImage again = shotOf(bar).copy(readouts);
            if (again == shot) break;
            shot = again;
        }
        return shot;
    };
    const QImage before = settledReadouts();

    // A first line too long for the bar, then lines the bar does not show.
    QString traceback = "Error: reader.read_volume: ValueError: the header names 4294967296 frames, more than "
                        "the file can hold:";
    for (int i = 0; i < 12; ++i) traceback += QString(" /data/scans/subject_%1/macula_volume.img").arg(i);
    traceback += "\nTraceback (most recent call last):\n";
    for (int i = 0; i < 12; ++i)
        traceback += QString("  File \"/data/loaders/reader_%1.py\", line %2, in read_volume\n").arg(i).arg(i * 7 + 3);
    traceback += "ValueError: the header names 4294967296 frames";
    gLogged.clear();
    // Logged as the host logs: debug and info messages are not printed.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const auto previous = qInstallMessageHandler(captureLog);
    bar->showMessage(traceback, 5000);
    QTest::qWait(100);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    EXPECT_EQ(settledReadouts(), before);  // the read-outs stay as they were
    EXPECT_EQ(bar->toolTip(), traceback);
    EXPECT_TRUE(std::any_of(gLogged.begin(), gLogged.end(), [&](const QString& m) { return m.contains(traceback); }))
        << gLogged.join('\n').toStdString();
    // The visible part of the message ends in an ellipsis left of the read-outs:
    // the message area has text right up to its end.
    const auto textColumnsNearEnd = [&] {
        const QImage shown = shotOf(bar);
        const int statusBackground = luminance(shown.pixel(2, shown.height() / 2));
        int columns = 0;
        for (int x = readouts.left() - 40; x < readouts.left() - 4; ++x)
            for (int y = 0; y < shown.height(); ++y)
                if (std::abs(luminance(shown.pixel(x, y)) - statusBackground) > 60) {
                    ++columns;
                    break;
                }
        return columns;
    };
    EXPECT_GT(textColumnsNearEnd(), 5);

    // A short message is shown whole, without a tooltip.
    bar->showMessage("Loaded", 5000);
    QTest::qWait(50);
    EXPECT_TRUE(bar->toolTip().isEmpty());
    // Short lines: the bar shows them joined on its one line, short of the
    // read-outs; the tooltip holds the whole message.
    const QString twoLines = "Load failed: reader.read_volume: ValueError: bad header\nTraceback (most recent call last):";
    bar->showMessage(twoLines, 5000);
    QTest::qWait(50);
    EXPECT_EQ(textColumnsNearEnd(), 0);
    EXPECT_EQ(bar->toolTip(), twoLines);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
