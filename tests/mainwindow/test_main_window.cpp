/*
 * Checks the StrataView window apart from loading files: its state when new, the adapted form, the
 * status bar readouts, wheel and key input, the arguments create accepts, the VTK probe's log and
 * the icon lookup. Tests on the fixture each get a new window, and the others build their own or
 * need none. The readout test changes the scan through editScan and then asks for the refresh
 * itself before reading the labels. The log test swaps Qt's message handler for one that fills a
 * list shared by the whole file, so it clears the list first and puts the old handler back.
 */
#include "scan_edit.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "window/FrameBrowser.h"
#include "window/StatusReadouts.h"
#include "window/FolderMemory.h"
#include "window/Drops.h"
#include "ui_StrataViewForm.h"

#include "qorvex/sdk/app_context.h"

#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Global because qInstallMessageHandler takes a plain function pointer, which cannot carry a
// test's own list.
QStringList gMessages;
// Stores each message as "category|text", so that a test checks the logging category along with
// the words. Nothing is passed on to the previous handler.
void captureMessages(QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
    gMessages << QStringLiteral("%1|%2").arg(QString::fromLatin1(ctx.category), msg);
}

class MainWindow : public ::testing::Test {
protected:
    // No events are processed here, so work that the window has deferred is still pending when a
    // test begins.
    void SetUp() override { window = std::make_unique<StrataView>(); }
    std::unique_ptr<StrataView> window;
};

// Sends a vertical wheel turn straight to the widget, whatever lies under the real pointer. One
// notch of a usual wheel is 120, positive when turned away from the user, which steps a spin box
// up.
void sendWheel(QWidget* w, int delta) {
    QWheelEvent ev(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &ev);
}

}  // namespace

TEST_F(MainWindow, StartsWithDefaultState) {
    const auto& w = *window;
    EXPECT_EQ(w.theme(), "dark");
    EXPECT_FALSE(w.app_context());
    EXPECT_FALSE(w.parentWindow());
    EXPECT_EQ(w.parent(), nullptr);
    EXPECT_EQ(w.scan().volume_size, (qorvex::VolumeSize{1, 1, 1}));
    EXPECT_EQ(w.scan().oct_data_range, (std::array<double, 2>{0, 1}));
    EXPECT_EQ(w.scan().octa_data_range, (std::array<double, 2>{0, 1}));
    EXPECT_EQ(w.scan().flatten_baseline, -1);
    EXPECT_EQ(w.scan().flatten_permute, (std::array<int, 3>{0, 1, 2}));
    EXPECT_EQ(w.scan().current_flatten_method, "None");
    EXPECT_FALSE(w.scan().gCurve_data);
    EXPECT_FALSE(w.scan().curve_data_dict);
    EXPECT_FALSE(w.scan().oct_data || w.scan().octa_data || w.scan().oct_data_raw || w.scan().flatten_offset);
    EXPECT_EQ(w.scan().resolution_width, PyNumber(1));
    EXPECT_EQ(w.folders().last_opened_dir, "");
    // No events have run since the window was built, so the panel does not exist yet and only its
    // entry in the initializer list can be checked.
    EXPECT_FALSE(w.strataPanel());
    ASSERT_TRUE(w.tab_initializers());
    ASSERT_EQ(w.tab_initializers()->size(), 1u);
    EXPECT_EQ(w.tab_initializers()->front().first, "StrataPanel");
    EXPECT_TRUE(w.frames()._frame_browse_timer()->isSingleShot());
    EXPECT_EQ(w.frames()._frame_browse_timer()->interval(), 16);
    EXPECT_FALSE(w.frames()._frame_browse_timer()->isActive());
    EXPECT_FALSE(w.windowIcon().isNull());
    // The deferred panel creation runs without failing.
    QCoreApplication::processEvents();
}

TEST_F(MainWindow, ModuleConstants) {
    // Qt separates file filters with ";;", so the split checks each entry and their order.
    EXPECT_EQ(SAVE_FILE_FILTER.split(";;"),
              (QStringList{"QVD Files (*.qvd)", "MAT Files (*.mat)", "QvdImage Files (*.qvdimage *.qvdimg *.qi)",
                           "All Files (*)"}));
    EXPECT_EQ(APP_ID, "qorvex-ext-strataview");
    EXPECT_EQ(Drops::_VOLUME_FILE_EXTENSIONS.size(), 9);
    // The size and the two end names are fixed here, so adding or removing a variable means
    // changing this number as well.
    EXPECT_EQ(Drops::_MAT_DROP_VARIABLES.size(), 13);
    EXPECT_EQ(Drops::_MAT_DROP_VARIABLES.front(), "oct");
    EXPECT_EQ(Drops::_MAT_DROP_VARIABLES.back(), "flatten_baseline");
}

TEST_F(MainWindow, FormIsAdaptedAsTheWindowExpects) {
    auto& ui = *window->ui();
    EXPECT_EQ(ui.tabWidget_dataSource->count(), 2);
    EXPECT_EQ(ui.tabWidget_dataSource->tabText(0), "File");
    EXPECT_EQ(ui.tabWidget_dataSource->tabText(1), "Save to WS");
    EXPECT_EQ(ui.tabWidget_dataSource->currentIndex(), 0);
    // The removed workspace page lives on with its boxes.
    ASSERT_TRUE(ui.comboBox_OCT);
    // The form may already have put entries in the box, so the check is that one more item raises
    // the count by one.
    const int items = ui.comboBox_OCT->count();
    ui.comboBox_OCT->addItem("x");
    EXPECT_EQ(ui.comboBox_OCT->count(), items + 1);
    // This window is never shown, so isVisible would be false for every widget and prove nothing.
    // isHidden is true for a child widget only when it was hidden explicitly.
    for (QWidget* hidden : std::initializer_list<QWidget*>{ui.label_25, ui.label_26, ui.label_27, ui.comboBox_flatten,
                                                           ui.comboBox_flip, ui.comboBox_permute})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_EQ(ui.centralwidget->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_TRUE(window->acceptDrops());
    EXPECT_TRUE(ui.centralwidget->acceptDrops());
    EXPECT_EQ(ui.statusbar->styleSheet(), "background-color: #16825d;color: #ffffff;font-size: 9pt;");
    // The shipped settings.ini beside the library was read.
    EXPECT_EQ(ui.statusbar->currentMessage(), "");
    EXPECT_TRUE(window->loading().fileTypes().oct_file_extensions.contains("_oct.tif"));
    EXPECT_TRUE(window->loading().fileTypes().seg_file_extensions.endsWith(".qi"));
}

TEST_F(MainWindow, StatusReadoutsSitRightWithSeparatorsBetween) {
    // Only direct children count, in the order they were added to the status bar, so labels nested
    // inside other widgets cannot disturb the expected layout.
    const auto labels = window->ui()->statusbar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    QStringList layout;
    // A separator is known by its "|" text. The readouts are known by their tooltips, as their
    // texts start empty or change with the data.
    for (auto* l : labels) layout << (l->text() == "|" ? "|" : l->toolTip());
    EXPECT_EQ(layout, (QStringList{"Pointer position in the hovered image", "|", "Pixel value under the pointer", "|",
                                   "Loaded volume shape (frames x rows x cols)", "|", "Loaded volume dtype"}));
    EXPECT_EQ(window->readouts()._status_labels()[2], window->readouts().status_data_shape());
    EXPECT_EQ(window->readouts().status_data_shape()->text(), "No data loaded");
    EXPECT_EQ(window->readouts().status_data_dtype()->text(), "");
    EXPECT_EQ(window->readouts().status_mouse_pos()->text(), "");
    EXPECT_EQ(window->readouts().status_mouse_pos()->textInteractionFlags(), Qt::TextSelectableByMouse);
    EXPECT_EQ(window->readouts().status_mouse_pos()->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    const auto* sep = labels[1];
    EXPECT_EQ(sep->width(), 12);
    EXPECT_EQ(sep->styleSheet(), "color: rgba(255, 255, 255, 130);");

    // With only an OCTA volume present, the readouts fall back to it and show "4x6x8".
    editScan(*window, [&](ScanState& s) { s.octa_data = qorvex::NdArray::zeros(qorvex::DType::Float32, {4, 6, 8}); });
    window->readouts()._update_data_status_bar();
    EXPECT_EQ(window->readouts().status_data_shape()->text(), "4x6x8");
    EXPECT_EQ(window->readouts().status_data_dtype()->text(), "float32");
    // Now both volumes are present and the OCT volume takes precedence, so shape and dtype change
    // although the OCTA volume is still there.
    editScan(*window, [&](ScanState& s) { s.oct_data = qorvex::NdArray::zeros(qorvex::DType::UInt16, {128, 1024, 512}); });
    window->readouts()._update_data_status_bar();
    EXPECT_EQ(window->readouts().status_data_shape()->text(), "128x1024x512");
    EXPECT_EQ(window->readouts().status_data_dtype()->text(), "uint16");
}

TEST_F(MainWindow, FlattenBoxIgnoresWheelAndKeysAndFrameBoxTakesBoth) {
    auto& ui = *window->ui();
    window->show();
    const int flatten = ui.comboBox_flatten->currentIndex();
    // On a plain QComboBox, a wheel turn towards the user and the Down key would each move on to
    // the next entry, if there is one. This box must keep its index through both.
    sendWheel(ui.comboBox_flatten, -120);
    QTest::keyClick(ui.comboBox_flatten, Qt::Key_Down);
    EXPECT_EQ(ui.comboBox_flatten->currentIndex(), flatten);

    // The range comes first because a spin box limits setValue to its current range. From 5, the
    // Up key gives 6 and one wheel notch gives 7.
    ui.spinBox_frameIdx->setRange(1, 10);
    ui.spinBox_frameIdx->setValue(5);
    QTest::keyClick(ui.spinBox_frameIdx, Qt::Key_Up);  // its own arrow keys step it
    EXPECT_EQ(ui.spinBox_frameIdx->value(), 6);
    sendWheel(ui.spinBox_frameIdx, 120);  // and so does the wheel
    EXPECT_EQ(ui.spinBox_frameIdx->value(), 7);
}

// Covers the named options of create: a text theme is taken over, and anything else tried here
// ends in std::invalid_argument.
TEST(MainWindowCreate, AcceptsOnlyATextTheme) {
    std::unique_ptr<StrataView> light(StrataView::create(nullptr, nullptr, {{"theme", "light"}}));
    EXPECT_EQ(light->theme(), "light");
    QWidget host;
    qorvex::sdk::AppContext context;
    std::unique_ptr<StrataView> owned(StrataView::create(&host, &context, {}));
    EXPECT_EQ(owned->parentWindow(), &host);
    EXPECT_EQ(owned->app_context(), &context);
    // The host is remembered as parentWindow but is not the QObject parent. It will therefore not
    // delete the window, and the unique_ptr can own it without a double delete.
    EXPECT_EQ(owned->parent(), nullptr);
    // Three refusals: an unknown name, a theme that is a number, and parentWindow given as a named
    // option rather than as the first argument.
    EXPECT_THROW(StrataView::create(nullptr, nullptr, {{"colour", "red"}}), std::invalid_argument);
    EXPECT_THROW(StrataView::create(nullptr, nullptr, {{"theme", 3}}), std::invalid_argument);
    EXPECT_THROW(StrataView::create(nullptr, nullptr, {{"parentWindow", 0}}), std::invalid_argument);
}

TEST(MainWindowModule, VtkProbeWarnsTwiceInOrder) {
    // The list outlives a single test, so messages left from an earlier run would spoil the exact
    // comparison below.
    gMessages.clear();
    auto previous = qInstallMessageHandler(captureMessages);
    EXPECT_FALSE(probeVtk(false, "libvtkCommonCore missing"));
    // A successful probe must log nothing. The expected list holds only the two warnings of the
    // failed probe, so an extra message from this call would fail the test.
    EXPECT_TRUE(probeVtk(true, ""));
    // The old handler is put back before the comparison, so later messages go their usual way even
    // if the check fails.
    qInstallMessageHandler(previous);
    EXPECT_EQ(gMessages, (QStringList{
                             "qorvex_ext_strataview.StrataView|VTK modules not available: libvtkCommonCore missing",
                             "qorvex_ext_strataview.StrataView|VTK-related functionality will be disabled.",
                         }));
}

TEST(MainWindowIcons, NamedIconsAndNullForOthers) {
    EXPECT_FALSE(StrataView::getIcon("windowIcon").isNull());
    EXPECT_FALSE(StrataView::getIcon("transpose-off").isNull());
    // Names are matched whole: the "on" state alone finds nothing, although "transpose-off" is
    // known. An unknown or empty name gives a null icon, not an exception.
    EXPECT_TRUE(StrataView::getIcon("on").isNull());
    EXPECT_TRUE(StrataView::getIcon("").isNull());
}
