// The main window's generated form: object tree, properties, texts and re-translation.
#include "form_inspection.h"
#include "ui_StrataViewForm.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>

#include <map>

using namespace formtest;

namespace {

// One line of the member table: the identifier as text, the pointer stored in that member and the
// class expected behind it. The pointers belong to one particular window, so rows must not outlive
// the fixture that built them.
struct ObjectRow {
    QString name;
    const QObject* object;
    const char* className;
};

// GoogleTest builds a new fixture for each test, so a test may change texts, tabs or combo items
// without affecting the next one. The window is constructed after the global environment has
// created the QApplication, which Qt requires before a widget exists.
class MainWindowForm : public testing::Test {
protected:
    // Until this has run, the members of ui point at nothing usable. It creates the widgets and
    // layouts as descendants of the window and stores their addresses in ui.
    void SetUp() override { ui.setupUi(&window); }

    // Searches the whole tree below the window, not just its direct children. The result is null
    // for an unknown name, and callers dereference it without a check, so pass names that the
    // object table contains.
    QWidget* widget(const QString& name) const { return window.findChild<QWidget*>(name); }

    // Built anew on each call because the pointers come from this fixture's own ui. A widget or
    // layout added to the form needs a row here as well, or the comparison with the real tree in
    // the first test fails.
    std::vector<ObjectRow> objects() const
    {
// Stringizing the member gives the expected object name, and the same token reads the pointer, so
// the two cannot drift apart. ROW(tab, "QWidget") becomes {"tab", ui.tab, "QWidget"}.
#define ROW(member, cls) ObjectRow{QStringLiteral(#member), ui.member, cls}
        return {
            ROW(centralwidget, "QWidget"),
            ROW(horizontalLayout_15, "QHBoxLayout"),
            ROW(widget_side_panel, "QWidget"),
            ROW(verticalLayout_3, "QVBoxLayout"),
            ROW(groupBox_4, "QGroupBox"),
            ROW(horizontalLayout_16, "QHBoxLayout"),
            ROW(tabWidget_dataSource, "QTabWidget"),
            ROW(tab, "QWidget"),
            ROW(verticalLayout_10, "QVBoxLayout"),
            ROW(horizontalLayout_17, "QHBoxLayout"),
            ROW(label_5, "QLabel"),
            ROW(comboBox_OCT, "QComboBox"),
            ROW(pushButton_refreshDatalist, "QPushButton"),
            ROW(horizontalLayout_18, "QHBoxLayout"),
            ROW(label_6, "QLabel"),
            ROW(comboBox_OCTA, "QComboBox"),
            ROW(horizontalLayout_19, "QHBoxLayout"),
            ROW(label_7, "QLabel"),
            ROW(comboBox_Seg, "QComboBox"),
            ROW(tab_2, "QWidget"),
            ROW(verticalLayout_4, "QVBoxLayout"),
            ROW(horizontalLayout_23, "QHBoxLayout"),
            ROW(label_8, "QLabel"),
            ROW(lineEdit_OCTFilename, "QLineEdit"),
            ROW(pushButton_openOCT, "QPushButton"),
            ROW(horizontalLayout_27, "QHBoxLayout"),
            ROW(checkBox_OCTA, "QCheckBox"),
            ROW(label_10, "QLabel"),
            ROW(lineEdit_OCTAFilename, "QLineEdit"),
            ROW(pushButton_openOCTA, "QPushButton"),
            ROW(horizontalLayout_28, "QHBoxLayout"),
            ROW(label_9, "QLabel"),
            ROW(lineEdit_SegFilename, "QLineEdit"),
            ROW(pushButton_openSeg, "QPushButton"),
            ROW(horizontalLayout, "QHBoxLayout"),
            ROW(pushButton_load_settings, "QPushButton"),
            ROW(pushButton_loadData, "QPushButton"),
            ROW(tab_3, "QWidget"),
            ROW(verticalLayout_8, "QVBoxLayout"),
            ROW(horizontalLayout_34, "QHBoxLayout"),
            ROW(label_11, "QLabel"),
            ROW(lineEdit_transfer_oct_name, "QLineEdit"),
            ROW(pushButton_transfer_oct, "QPushButton"),
            ROW(horizontalLayout_35, "QHBoxLayout"),
            ROW(label_12, "QLabel"),
            ROW(lineEdit_transfer_octa_name, "QLineEdit"),
            ROW(pushButton_transfer_octa, "QPushButton"),
            ROW(horizontalLayout_37, "QHBoxLayout"),
            ROW(label_13, "QLabel"),
            ROW(lineEdit_transfer_seg_name, "QLineEdit"),
            ROW(pushButton_transfer_seg, "QPushButton"),
            ROW(groupBox_frame, "QGroupBox"),
            ROW(verticalLayout_2, "QVBoxLayout"),
            ROW(horizontalLayout_24, "QHBoxLayout"),
            ROW(label, "QLabel"),
            ROW(spinBox_frameIdx, "QSpinBox"),
            ROW(label_2, "QLabel"),
            ROW(lineEdit_totalFrame, "QLineEdit"),
            ROW(pushButton_update_resolution, "QPushButton"),
            ROW(groupBox_5, "QGroupBox"),
            ROW(verticalLayout_12, "QVBoxLayout"),
            ROW(horizontalLayout_50, "QHBoxLayout"),
            ROW(label_27, "QLabel"),
            ROW(comboBox_flatten, "QComboBox"),
            ROW(horizontalLayout_29, "QHBoxLayout"),
            ROW(label_26, "QLabel"),
            ROW(comboBox_permute, "QComboBox"),
            ROW(horizontalLayout_30, "QHBoxLayout"),
            ROW(label_25, "QLabel"),
            ROW(comboBox_flip, "QComboBox"),
            ROW(horizontalLayout_51, "QHBoxLayout"),
            ROW(label_28, "QLabel"),
            ROW(spinBox_roi_top, "QSpinBox"),
            ROW(label_29, "QLabel"),
            ROW(spinBox_roi_bot, "QSpinBox"),
            ROW(pushButton_auto_roi, "QPushButton"),
            ROW(scrollArea, "QScrollArea"),
            ROW(scrollAreaWidgetContents, "QWidget"),
            ROW(verticalLayout, "QVBoxLayout"),
            ROW(stackedWidget, "QStackedWidget"),
            ROW(statusbar, "QStatusBar"),
        };
#undef ROW
    }

    // The window owns the objects, while ui just holds plain pointers to them. Deleting anything
    // through ui is therefore unnecessary, and the pointers are valid as long as the window lives
    // and nobody deletes the object.
    QMainWindow window;
    Ui_StrataView ui;
};

// ---- object names and kinds ------------------------------------------------------

TEST_F(MainWindowForm, EveryMemberIsTheObjectOfItsNameAndKind)
{
    // Checks the table in two directions: first each member against its own object, then the
    // collected names against those found in the tree. The second step catches objects that the
    // form creates but the table lacks.
    const auto rows = objects();
    int layouts = 0;
    QStringList expectedNames;
    for (const ObjectRow& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // Must be an ASSERT, since the following lines dereference the pointer.
        ASSERT_NE(row.object, nullptr);
        EXPECT_EQ(row.object->objectName(), row.name);
        // The meta-object gives the exact run-time class, so a subclass would fail here even
        // though it fits the member's type.
        EXPECT_STREQ(row.object->metaObject()->className(), row.className);
        // The table holds widgets and layouts, and a QLayout is a QObject but not a widget.
        // Counting the non-widgets therefore counts the layouts.
        layouts += row.object->isWidgetType() ? 0 : 1;
        expectedNames << row.name;
    }
    // The table has 81 rows: 24 layouts and 57 widgets. The fixed totals make a row that was
    // dropped or added by accident visible.
    EXPECT_EQ(layouts, 24);
    EXPECT_EQ(rows.size() - layouts, 57u);

    // A main window has an internal layout that Qt creates, so it is passed as the object to leave
    // out. Both lists are sorted because the tree is not walked in table order, and they stay
    // lists rather than sets so that a name used twice still shows up as a difference.
    QStringList actual = namedDescendants(&window, window.layout());
    actual.sort();
    expectedNames.sort();
    EXPECT_EQ(actual, expectedNames) << "the form creates no other named object";
}

TEST_F(MainWindowForm, WindowGetsItsNameTitleSizeAndParts)
{
    EXPECT_EQ(window.objectName(), "StrataView");
    EXPECT_EQ(window.windowTitle(), "Veloscan");
    EXPECT_EQ(window.size(), QSize(1138, 854));
    // centralWidget() and statusBar() must return the form's own objects, which shows that they
    // were installed in the window and not merely created as children. statusBar() makes a new bar
    // when none is installed, so that case fails the comparison too.
    EXPECT_EQ(window.centralWidget(), ui.centralwidget);
    EXPECT_EQ(window.statusBar(), ui.statusbar);
    // menuWidget() is asked instead of menuBar() because menuBar() would create an empty menu bar
    // on the spot and so change what is being tested.
    EXPECT_EQ(window.menuWidget(), nullptr);
    EXPECT_TRUE(window.findChildren<QToolBar*>().isEmpty());
}

// The fixture's window has no name before set-up and receives "StrataView". Here the name is set
// first, and set-up must leave it alone, so a host can rely on its own name for lookups and style
// sheets.
TEST_F(MainWindowForm, WindowThatHasANameKeepsIt)
{
    QMainWindow named;
    named.setObjectName("hostWindow");
    Ui_StrataView form;
    form.setupUi(&named);
    EXPECT_EQ(named.objectName(), "hostWindow");
}

// ---- the tree ------------------------------------------------------------------

TEST_F(MainWindowForm, LayoutsHoldTheirItemsInOrder)
{
    // QMargins takes left, top, right, bottom. In the table below, {1, 1, 1, 2} thus means 2
    // pixels at the bottom, and {0, 15, 0, 0} leaves 15 pixels free above the contents of
    // groupBox_5.
    const QMargins none(0, 0, 0, 0);
    // Each row gives layout, name, owner, spacing, margins, items and stretch factors. A null
    // owner marks a layout nested in another one, which appears by name in its parent's item list.
    // The item order is the order on screen. Stretch {0, 1} for horizontalLayout gives spare width
    // to pushButton_loadData, while {0, 1, 0, 0} gives it to spinBox_frameIdx.
    const std::vector<ExpectedLayout> layouts = {
        {ui.horizontalLayout_15, "horizontalLayout_15", ui.centralwidget, 1, {1, 1, 1, 2},
         names({"widget_side_panel"}), {}},
        {ui.verticalLayout_3, "verticalLayout_3", ui.widget_side_panel, 5, {1, 1, 1, 1},
         names({"groupBox_4", "groupBox_frame", "groupBox_5", "scrollArea"}), {}},
        {ui.horizontalLayout_16, "horizontalLayout_16", ui.groupBox_4, 0, none,
         names({"tabWidget_dataSource"}), {}},
        {ui.verticalLayout_10, "verticalLayout_10", ui.tab, 3, none,
         names({"horizontalLayout_17", "horizontalLayout_18", "horizontalLayout_19"}), {}},
        {ui.horizontalLayout_17, "horizontalLayout_17", nullptr, 2, none,
         names({"label_5", "comboBox_OCT", "pushButton_refreshDatalist"}), {}},
        {ui.horizontalLayout_18, "horizontalLayout_18", nullptr, 2, none, names({"label_6", "comboBox_OCTA"}), {}},
        {ui.horizontalLayout_19, "horizontalLayout_19", nullptr, 2, none, names({"label_7", "comboBox_Seg"}), {}},
        {ui.verticalLayout_4, "verticalLayout_4", ui.tab_2, 3, none,
         names({"horizontalLayout_23", "horizontalLayout_27", "horizontalLayout_28", "horizontalLayout"}), {}},
        {ui.horizontalLayout_23, "horizontalLayout_23", nullptr, 2, none,
         names({"label_8", "lineEdit_OCTFilename", "pushButton_openOCT"}), {}},
        {ui.horizontalLayout_27, "horizontalLayout_27", nullptr, 2, none,
         names({"checkBox_OCTA", "label_10", "lineEdit_OCTAFilename", "pushButton_openOCTA"}), {}},
        {ui.horizontalLayout_28, "horizontalLayout_28", nullptr, 2, none,
         names({"label_9", "lineEdit_SegFilename", "pushButton_openSeg"}), {}},
        {ui.horizontalLayout, "horizontalLayout", nullptr, kQtDefaultSpacing, none,
         names({"pushButton_load_settings", "pushButton_loadData"}), {0, 1}},
        {ui.verticalLayout_8, "verticalLayout_8", ui.tab_3, 3, none,
         names({"horizontalLayout_34", "horizontalLayout_35", "horizontalLayout_37"}), {}},
        {ui.horizontalLayout_34, "horizontalLayout_34", nullptr, 1, none,
         names({"label_11", "lineEdit_transfer_oct_name", "pushButton_transfer_oct"}), {}},
        {ui.horizontalLayout_35, "horizontalLayout_35", nullptr, 1, none,
         names({"label_12", "lineEdit_transfer_octa_name", "pushButton_transfer_octa"}), {}},
        {ui.horizontalLayout_37, "horizontalLayout_37", nullptr, 1, none,
         names({"label_13", "lineEdit_transfer_seg_name", "pushButton_transfer_seg"}), {}},
        {ui.verticalLayout_2, "verticalLayout_2", ui.groupBox_frame, 3, none,
         names({"horizontalLayout_24", "pushButton_update_resolution"}), {}},
        {ui.horizontalLayout_24, "horizontalLayout_24", nullptr, 5, none,
         names({"label", "spinBox_frameIdx", "label_2", "lineEdit_totalFrame"}), {0, 1, 0, 0}},
        {ui.verticalLayout_12, "verticalLayout_12", ui.groupBox_5, 3, {0, 15, 0, 0},
         names({"horizontalLayout_50", "horizontalLayout_29", "horizontalLayout_30", "horizontalLayout_51"}), {}},
        {ui.horizontalLayout_50, "horizontalLayout_50", nullptr, 3, none, names({"label_27", "comboBox_flatten"}), {}},
        {ui.horizontalLayout_29, "horizontalLayout_29", nullptr, 3, none, names({"label_26", "comboBox_permute"}), {}},
        {ui.horizontalLayout_30, "horizontalLayout_30", nullptr, 3, none, names({"label_25", "comboBox_flip"}), {}},
        {ui.horizontalLayout_51, "horizontalLayout_51", nullptr, 2, none,
         names({"label_28", "spinBox_roi_top", "label_29", "spinBox_roi_bot", "pushButton_auto_roi"}), {}},
        {ui.verticalLayout, "verticalLayout", ui.scrollAreaWidgetContents, 0, none, names({"stackedWidget"}), {}},
    };
    // Matches the layout count of the object table, so a layout that is new in the form cannot be
    // added there and forgotten here.
    ASSERT_EQ(layouts.size(), 24u);
    for (const ExpectedLayout& expected : layouts)
        expectLayout(expected);
}

TEST_F(MainWindowForm, ContainersHoldTheirPages)
{
    // An ASSERT, so the page checks below do not run against a tab widget with a different number
    // of pages.
    ASSERT_EQ(ui.tabWidget_dataSource->count(), 3);
    EXPECT_EQ(ui.tabWidget_dataSource->widget(0), ui.tab);
    EXPECT_EQ(ui.tabWidget_dataSource->widget(1), ui.tab_2);
    EXPECT_EQ(ui.tabWidget_dataSource->widget(2), ui.tab_3);
    // scrollAreaWidgetContents has to be handed to the scroll area with setWidget(); being a
    // descendant of it would not make it scroll.
    EXPECT_EQ(ui.scrollArea->widget(), ui.scrollAreaWidgetContents);
    EXPECT_EQ(ui.stackedWidget->count(), 0);
}

TEST_F(MainWindowForm, SetUpLeavesFilePageCurrentAndStackEmpty)
{
    // A tab widget shows its first page unless told otherwise, so index 1 proves that the form
    // selects the page itself.
    EXPECT_EQ(ui.tabWidget_dataSource->currentIndex(), 1);
    EXPECT_EQ(ui.tabWidget_dataSource->currentWidget(), ui.tab_2);
    // A stacked widget without pages reports -1, so code that uses the current page must first add
    // one.
    EXPECT_EQ(ui.stackedWidget->currentIndex(), -1);
}

// ---- properties ----------------------------------------------------------------

TEST_F(MainWindowForm, WidgetsHaveTheirMinimumAndMaximumSizes)
{
    // Expected size limits of one widget. Equal minimum and maximum in one direction mean a fixed
    // size: {253, 0} with {253, kMax} fixes the width at 253 and leaves the height free.
    struct Limits {
        QSize minimum;
        QSize maximum;
    };
    // Qt reports a minimum of 0 by 0 and a maximum of QWIDGETSIZE_MAX in both directions for a
    // widget whose limits were not set. These two values stand for "not set by the form".
    const QSize noMinimum(0, 0);
    const QSize noMaximum(kMax, kMax);
    // Lists just the widgets that differ from Qt's defaults; the loops below add groups that share
    // the same limits. The map is not const because operator[] inserts those entries, and it would
    // silently overwrite an entry whose name is listed twice.
    std::map<QString, Limits> expected = {
        {"widget_side_panel", {{253, 0}, {253, kMax}}},
        {"groupBox_4", {{0, 150}, {kMax, 150}}},
        {"pushButton_refreshDatalist", {noMinimum, {21, 21}}},
        {"lineEdit_OCTFilename", {{0, 21}, noMaximum}},
        {"lineEdit_OCTAFilename", {{0, 21}, noMaximum}},
        {"lineEdit_SegFilename", {{21, 0}, noMaximum}},
        {"checkBox_OCTA", {{15, 0}, {15, kMax}}},
        {"label_10", {{58, 0}, {60, kMax}}},
        {"spinBox_frameIdx", {{110, 0}, noMaximum}},
        {"groupBox_5", {{0, 40}, {kMax, 40}}},
        {"label_28", {noMinimum, {30, kMax}}},
        {"label_29", {noMinimum, {3, kMax}}},
        {"pushButton_auto_roi", {noMinimum, {50, 21}}},
        {"stackedWidget", {noMinimum, {248, kMax}}},
    };
    for (const char* name : {"label_5", "label_6", "label_7", "label_11", "label_12", "label_13"})
        expected[name] = {{57, 0}, {57, kMax}};
    for (const char* name : {"label_8", "label_9"})
        expected[name] = {{75, 0}, {75, kMax}};
    for (const char* name : {"comboBox_OCT", "comboBox_OCTA", "comboBox_Seg"})
        expected[name] = {{0, 21}, noMaximum};
    for (const char* name : {"pushButton_openOCT", "pushButton_openOCTA", "pushButton_openSeg"})
        expected[name] = {{0, 21}, noMaximum};
    for (const char* name : {"lineEdit_transfer_oct_name", "lineEdit_transfer_octa_name", "lineEdit_transfer_seg_name"})
        expected[name] = {{0, 24}, noMaximum};
    for (const char* name : {"pushButton_transfer_oct", "pushButton_transfer_octa", "pushButton_transfer_seg"})
        expected[name] = {noMinimum, {48, 24}};
    for (const char* name : {"label_27", "label_26", "label_25"})
        expected[name] = {noMinimum, {60, kMax}};
    // comboBox_flatten is in neither this group nor the map, so the loop below expects it to have
    // no limits at all, unlike its two neighbours.
    for (const char* name : {"comboBox_permute", "comboBox_flip"})
        expected[name] = {noMinimum, {kMax, 21}};
    for (const char* name : {"spinBox_roi_top", "spinBox_roi_bot"})
        expected[name] = {noMinimum, {kMax, 24}};

    for (const ObjectRow& row : objects()) {
        // The object table mixes widgets and layouts. This skip also makes the static_cast below
        // valid.
        if (!row.object->isWidgetType())
            continue;
        SCOPED_TRACE(row.name.toStdString());
        const auto* w = static_cast<const QWidget*>(row.object);
        const auto it = expected.find(row.name);
        // A name without an entry falls back to the defaults instead of being skipped. A limit
        // that the form newly sets on an unlisted widget therefore fails the test.
        const Limits limits = it == expected.end() ? Limits{noMinimum, noMaximum} : it->second;
        EXPECT_EQ(w->minimumSize(), limits.minimum);
        EXPECT_EQ(w->maximumSize(), limits.maximum);
    }
}

TEST_F(MainWindowForm, StyleSheetsAreExactlyTheFormsOwn)
{
    // styleSheet() returns the text set on the widget itself, not what reaches it from a parent.
    // The sheet of widget_side_panel thus appears at that widget alone, although it also affects
    // the widgets inside the panel.
    std::map<QString, QString> expected = {
        {"widget_side_panel", "b"},
        {"scrollArea", "QScrollBar {width:2px;}"},
    };
    for (const char* name : {"label_5", "label_6", "label_7", "label_8", "label_10", "label_9", "label_11",
                             "label_12", "label_13", "label", "label_2", "pushButton_openOCT",
                             "pushButton_openOCTA", "pushButton_openSeg"})
        expected[name] = "border:none";
    for (const ObjectRow& row : objects()) {
        if (!row.object->isWidgetType())
            continue;
        const auto it = expected.find(row.name);
        // Widgets without an entry must have an empty sheet. A null QString equals an empty one,
        // so it does not matter which of the two the widget returns.
        EXPECT_EQ(static_cast<const QWidget*>(row.object)->styleSheet(), it == expected.end() ? QString() : it->second)
            << row.name.toStdString();
    }
}

TEST_F(MainWindowForm, SeventeenWidgetsGetTheTenPointFont)
{
    const QSet<QString> expected = {"groupBox_4", "tabWidget_dataSource", "label_5", "label_6", "label_7",
                                    "label_8", "lineEdit_OCTFilename", "label_10", "lineEdit_OCTAFilename",
                                    "label_9", "lineEdit_SegFilename", "label_11", "label_12", "label_13",
                                    "label", "label_2", "lineEdit_totalFrame"};
    // A set drops duplicates, so a name typed twice in the list above would make it smaller than
    // 17.
    ASSERT_EQ(expected.size(), 17);
    // Comparing the sets catches both a listed widget without its own font and an unlisted one
    // that has gained one.
    EXPECT_EQ(widgetsWithOwnFont(&window), expected);
    for (const QString& name : expected) {
        const QFont font = widget(name)->font();
        EXPECT_EQ(font.pointSize(), 10) << name.toStdString();
        // The resolve mask records which font attributes were set explicitly. With just the size
        // bit set, family and weight still follow the application font.
        EXPECT_EQ(font.resolveMask(), QFont::SizeResolved) << "only the size is set on " << name.toStdString();
    }
    // The side panel's style sheet puts everything in it under the style-sheet style, which does
    // not hand a parent's font on to its children: the other widgets show the window's font.
    const int windowSize = window.font().pointSize();
    // The test environment sets the application font to 13 points. If the window's size were 10 as
    // well, the loop below could not tell an inherited font from the form's own.
    ASSERT_NE(windowSize, 10);
    for (const char* name : {"comboBox_OCT", "pushButton_openSeg", "pushButton_loadData", "checkBox_OCTA",
                             "spinBox_frameIdx", "pushButton_update_resolution", "comboBox_flatten"})
        EXPECT_EQ(widget(name)->font().pointSize(), windowSize) << name;
}

TEST_F(MainWindowForm, LabelsHaveTheirLineWidths)
{
    // A QFrame starts with line width 1, so 0 means that the form changed it. Named labels missing
    // from this set, such as label_2 and label_25, must still have 1.
    const QSet<QString> zero = {"label_5", "label_6", "label_7", "label_8", "label_9",
                                "label_10", "label_11", "label_12", "label_13", "label"};
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        // findChildren also returns labels without a name, and the form's labels all have one, so
        // unnamed ones are not the form's and are passed over.
        if (label->objectName().isEmpty())
            continue;
        EXPECT_EQ(label->lineWidth(), zero.contains(label->objectName()) ? 0 : 1) << label->objectName().toStdString();
        EXPECT_EQ(label->frameShape(), QFrame::NoFrame);
    }
}

TEST_F(MainWindowForm, OtherSettingsOfTheForm)
{
    EXPECT_TRUE(ui.checkBox_OCTA->isChecked());
    // Left-to-right is also what a widget normally inherits, so the direction alone would prove
    // little. The attribute is set when the direction was given explicitly, which keeps the check
    // box unaffected by a right-to-left parent.
    EXPECT_TRUE(ui.checkBox_OCTA->testAttribute(Qt::WA_SetLayoutDirection));
    EXPECT_EQ(ui.checkBox_OCTA->layoutDirection(), Qt::LeftToRight);
    EXPECT_FALSE(ui.checkBox_OCTA->autoFillBackground());
    EXPECT_TRUE(ui.pushButton_loadData->acceptDrops());
    EXPECT_EQ(ui.pushButton_transfer_oct->iconSize(), QSize(22, 22));
    // isEnabled() is also false when an ancestor is disabled, so this covers the boxes around the
    // combo as well.
    EXPECT_TRUE(ui.comboBox_permute->isEnabled());
    EXPECT_TRUE(ui.comboBox_flip->isEnabled());
    EXPECT_FALSE(ui.lineEdit_totalFrame->isReadOnly());

    EXPECT_EQ(ui.spinBox_frameIdx->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(ui.spinBox_frameIdx->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    const QSizePolicy stacked = ui.stackedWidget->sizePolicy();
    EXPECT_EQ(stacked.horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(stacked.verticalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(stacked.horizontalStretch(), 0);
    EXPECT_EQ(stacked.verticalStretch(), 0);
    // Compared with a new stacked widget instead of a fixed value: the form replaces the size
    // policy but must carry over this flag from the widget's own policy.
    EXPECT_EQ(stacked.hasHeightForWidth(), QStackedWidget().sizePolicy().hasHeightForWidth());

    EXPECT_EQ(ui.scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // With this on, the scroll area resizes its contents to the visible area. Without it, the
    // contents would keep their own size whatever the panel's height.
    EXPECT_TRUE(ui.scrollArea->widgetResizable());
}

TEST_F(MainWindowForm, SpinBoxesKeepTheirRanges)
{
    struct Range {
        QSpinBox* box;
        int minimum, maximum, value;
    };
    // spinBox_frameIdx starts with the range 1 to 1, so it cannot be moved until code raises its
    // maximum. The two ROI boxes accept 0 to 99.
    for (const Range& r : {Range{ui.spinBox_frameIdx, 1, 1, 1}, Range{ui.spinBox_roi_top, 0, 99, 0},
                           Range{ui.spinBox_roi_bot, 0, 99, 0}}) {
        SCOPED_TRACE(r.box->objectName().toStdString());
        EXPECT_EQ(r.box->minimum(), r.minimum);
        EXPECT_EQ(r.box->maximum(), r.maximum);
        EXPECT_EQ(r.box->value(), r.value);
        EXPECT_EQ(r.box->singleStep(), 1);
        EXPECT_TRUE(r.box->prefix().isEmpty());
        EXPECT_TRUE(r.box->suffix().isEmpty());
        // setValue() limits the value to the range without reporting an error. For a ROI box 99 +
        // 5 = 104 ends as 99, and for spinBox_frameIdx 1 + 5 = 6 ends as 1. This comes last
        // because it changes the value checked above.
        r.box->setValue(r.maximum + 5);
        EXPECT_EQ(r.box->value(), r.maximum);
    }
}

TEST_F(MainWindowForm, ComboBoxesStartAtTheirFirstItem)
{
    // The order matters as much as the texts, since retranslateUi() writes these items by index.
    const std::vector<std::pair<QComboBox*, QStringList>> boxes = {
        {ui.comboBox_OCT, {"-"}},
        {ui.comboBox_OCTA, {"-"}},
        {ui.comboBox_Seg, {"-"}},
        {ui.comboBox_flatten, {"None", "Fitting", "RPE-BM"}},
        {ui.comboBox_permute, {"0,1,2", "0,2,1", "1,0,2", "1,2,0", "2,0,1", "2,1,0"}},
        {ui.comboBox_flip, {"None", "Left-Right", "Up-Down"}},
    };
    for (const auto& [box, items] : boxes) {
        SCOPED_TRACE(box->objectName().toStdString());
        QStringList actual;
        for (int i = 0; i < box->count(); ++i)
            actual << box->itemText(i);
        EXPECT_EQ(actual, items);
        // An empty combo box has index -1, and the first item added to it becomes current. The
        // form must not select another one afterwards.
        EXPECT_EQ(box->currentIndex(), 0);
        EXPECT_EQ(box->currentText(), items.front());
    }
}

TEST_F(MainWindowForm, OpenButtonsShareOneIcon)
{
    // Copies of a QIcon keep its cache key, so equal keys mean that the three buttons share the
    // same icon data. The refresh button must have a different key.
    const qint64 key = ui.pushButton_openOCT->icon().cacheKey();
    EXPECT_EQ(ui.pushButton_openOCTA->icon().cacheKey(), key);
    EXPECT_EQ(ui.pushButton_openSeg->icon().cacheKey(), key);
    EXPECT_NE(ui.pushButton_refreshDatalist->icon().cacheKey(), key);
}

// Points the desktop icon theme at a temporary theme for as long as it lives.
class TemporaryIconTheme {
public:
    // The old search paths and theme name are read in the initializer list, before the body
    // replaces them. Both are process-wide settings, so two of these objects must be nested, not
    // overlapped in any other order.
    explicit TemporaryIconTheme(const QStringList& iconFiles)
        : oldPaths_(QIcon::themeSearchPaths()), oldTheme_(QIcon::themeName())
    {
        const QDir root(dir_.path());
        // mkpath() also creates the missing parent directories, including "formtest", into which
        // the index file is written next.
        root.mkpath("formtest/16x16/actions");
        QFile index(root.filePath("formtest/index.theme"));
        // Qt recognises an icon theme by its index.theme. The Directories entry names the folder
        // to search and Size=16 matches the images drawn below; a folder not listed there would be
        // ignored.
        if (index.open(QIODevice::WriteOnly))
            index.write("[Icon Theme]\nName=formtest\nDirectories=16x16/actions\n\n"
                        "[16x16/actions]\nSize=16\n");
        // Closing writes out buffered data, so the index is complete on disk before Qt is told to
        // use the theme.
        index.close();
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        for (const QString& file : iconFiles)
            image.save(root.filePath("formtest/16x16/actions/" + file + ".png"));
        // This replaces the whole list instead of adding to it, so themes found through the old
        // paths cannot supply an icon that the case leaves out. The path is set before the name so
        // that the name is looked up in the temporary folder.
        QIcon::setThemeSearchPaths({dir_.path()});
        QIcon::setThemeName("formtest");
    }
    ~TemporaryIconTheme()
    {
        QIcon::setThemeName(oldTheme_);
        QIcon::setThemeSearchPaths(oldPaths_);
    }

private:
    // QTemporaryDir deletes its folder when destroyed. Members are destroyed after the destructor
    // body has run, so the old theme is back in place before the files disappear.
    QTemporaryDir dir_;
    QStringList oldPaths_;
    QString oldTheme_;
};

// A plain TEST, because the fixture would set up its form before the test body starts. The icons
// are looked up during set-up, so the theme has to be in place first.
TEST(MainWindowFormIcons, ButtonsShowTheDesktopThemesIconsAndNothingWhereItHasNone)
{
    struct Case {
        QStringList themeIcons;
        bool refreshShown;
        bool openShown;
    };
    // The three cases offer both icons, the refresh icon alone, and none. The middle one shows
    // that the lookups are independent: a missing "folder-open" leaves the refresh button's icon
    // intact.
    for (const Case& c : {Case{{"view-refresh", "folder-open"}, true, true}, Case{{"view-refresh"}, true, false},
                          Case{{}, false, false}}) {
        SCOPED_TRACE(c.themeIcons.join(",").toStdString());
        // Declared before the window, so it is destroyed after it, and the theme stays valid for
        // the window's whole life.
        const TemporaryIconTheme theme(c.themeIcons);
        QMainWindow window;
        Ui_StrataView ui;
        ui.setupUi(&window);
        EXPECT_EQ(!ui.pushButton_refreshDatalist->icon().isNull(), c.refreshShown);
        for (const QPushButton* open : {ui.pushButton_openOCT, ui.pushButton_openOCTA, ui.pushButton_openSeg}) {
            EXPECT_EQ(!open->icon().isNull(), c.openShown);
            // The form supplies no fallback text, so without a theme icon these buttons are blank.
            EXPECT_TRUE(open->text().isEmpty());
        }
        if (c.refreshShown) {
            EXPECT_EQ(ui.pushButton_refreshDatalist->icon().name(), "view-refresh");
        }
        if (c.openShown) {
            EXPECT_EQ(ui.pushButton_openOCT->icon().name(), "folder-open");
        }
    }
}

TEST_F(MainWindowForm, FormConnectsNoSignal)
{
    // The name ends in an underscore because Qt defines "signals" as a macro. SIGNAL() turns a
    // signature into a string that the compiler does not check against the class, so the argument
    // types must be spelled as the signal declares them.
    const std::vector<std::pair<const QObject*, const char*>> signals_ = {
        {ui.pushButton_refreshDatalist, SIGNAL(clicked(bool))},
        {ui.pushButton_openOCT, SIGNAL(clicked(bool))},
        {ui.pushButton_openOCTA, SIGNAL(clicked(bool))},
        {ui.pushButton_openSeg, SIGNAL(clicked(bool))},
        {ui.pushButton_load_settings, SIGNAL(clicked(bool))},
        {ui.pushButton_loadData, SIGNAL(clicked(bool))},
        {ui.pushButton_transfer_oct, SIGNAL(clicked(bool))},
        {ui.pushButton_transfer_octa, SIGNAL(clicked(bool))},
        {ui.pushButton_transfer_seg, SIGNAL(clicked(bool))},
        {ui.pushButton_update_resolution, SIGNAL(clicked(bool))},
        {ui.pushButton_auto_roi, SIGNAL(clicked(bool))},
        {ui.checkBox_OCTA, SIGNAL(stateChanged(int))},
        {ui.comboBox_OCT, SIGNAL(currentIndexChanged(int))},
        {ui.comboBox_OCTA, SIGNAL(currentIndexChanged(int))},
        {ui.comboBox_Seg, SIGNAL(currentIndexChanged(int))},
        {ui.comboBox_flatten, SIGNAL(currentTextChanged(QString))},
        {ui.comboBox_permute, SIGNAL(currentTextChanged(QString))},
        {ui.comboBox_flip, SIGNAL(currentTextChanged(QString))},
        {ui.spinBox_frameIdx, SIGNAL(valueChanged(int))},
        {ui.spinBox_roi_top, SIGNAL(valueChanged(int))},
        {ui.spinBox_roi_bot, SIGNAL(valueChanged(int))},
        {ui.lineEdit_OCTFilename, SIGNAL(textChanged(QString))},
        {ui.lineEdit_OCTAFilename, SIGNAL(textChanged(QString))},
        {ui.lineEdit_SegFilename, SIGNAL(textChanged(QString))},
        {ui.lineEdit_transfer_oct_name, SIGNAL(textChanged(QString))},
        {ui.lineEdit_transfer_octa_name, SIGNAL(textChanged(QString))},
        {ui.lineEdit_transfer_seg_name, SIGNAL(textChanged(QString))},
        {ui.tabWidget_dataSource, SIGNAL(currentChanged(int))},
    };
    // Zero receivers means that code using the form has to make these connections itself, and that
    // a handler it connects once will not run twice because of the form.
    for (const auto& [object, signal] : signals_)
        EXPECT_EQ(receiverCount(object, signal), 0) << object->objectName().toStdString() << " " << signal;
}

// ---- geometry once shown -------------------------------------------------------

TEST_F(MainWindowForm, SidePanelAndBoxesKeepTheirFixedSizesAtAnyWindowWidth)
{
    // Layouts give widgets their real geometry once the window is shown; before that, sizes would
    // be mere defaults.
    window.show();
    // Covers the form's own width, a wider window and a narrower one, in that order, so the panel
    // is tested while growing and shrinking.
    for (const int width : {1138, 1600, 700}) {
        SCOPED_TRACE(width);
        window.resize(width, 854);
        // Layout changes normally wait for an event, and this test runs no event loop. The outer
        // layout is activated first because it gives the side panel the size that verticalLayout_3
        // then divides among its children.
        ui.centralwidget->layout()->activate();
        ui.verticalLayout_3->activate();
        EXPECT_EQ(ui.widget_side_panel->width(), 253);
        EXPECT_EQ(ui.groupBox_4->height(), 150);
        EXPECT_EQ(ui.groupBox_5->height(), 40);
        // The stacked widget has a maximum width but no fixed one, so it may be narrower than 248.
        EXPECT_LE(ui.stackedWidget->width(), 248);
    }
}

TEST_F(MainWindowForm, WidgetAddedToTheCentralLayoutLandsRightOfTheSidePanel)
{
    // With the side panel as the single item, the widget added below becomes item 1, to its right.
    ASSERT_EQ(ui.horizontalLayout_15->count(), 1);
    auto* panel = new QWidget;
    panel->setObjectName("addedPanel");
    // Adding the panel to the layout makes it a child of centralwidget, so the window deletes it
    // and the test must not.
    ui.horizontalLayout_15->addWidget(panel);
    EXPECT_EQ(itemNames(ui.horizontalLayout_15), names({"widget_side_panel", "addedPanel"}));
    window.show();
    ui.horizontalLayout_15->activate();
    // Both positions are relative to centralwidget. right() is the last pixel inside the panel, x
    // + width - 1. With a left margin of 1, a width of 253 and a spacing of 1, right() is 253 and
    // the added widget starts at 255.
    EXPECT_GE(panel->x(), ui.widget_side_panel->geometry().right());
}

// ---- texts ---------------------------------------------------------------------

enum class Prop { WindowTitle, Title, Text, ToolTip, Item, TabTitle };

// One text of the form: the object that carries it, the kind of text and the source text. The item
// index counts for Prop::Item alone and stays 0 elsewhere.
struct TextRow {
    const char* object;
    Prop prop;
    QString text;  // empty: set untranslated as an empty string
    int item = 0;
};

// The row order is part of the test: it is the order in which retranslateUi() must look the texts
// up, with a tab's title after the contents of its page. New rows belong at the matching place,
// not at the end. The table is built on the first call and shared by later ones.
const std::vector<TextRow>& textTable()
{
    static const std::vector<TextRow> rows = {
        {"StrataView", Prop::WindowTitle, "Veloscan"},
        {"groupBox_4", Prop::Title, ""},
        {"label_5", Prop::Text, "OCT:"},
        {"comboBox_OCT", Prop::Item, "-", 0},
        {"pushButton_refreshDatalist", Prop::Text, ""},
        {"label_6", Prop::Text, "OCTA:"},
        {"comboBox_OCTA", Prop::Item, "-", 0},
        {"label_7", Prop::Text, "Segment:"},
        {"comboBox_Seg", Prop::Item, "-", 0},
        {"tab", Prop::TabTitle, "Workspace"},
        {"label_8", Prop::Text, "OCT: "},
        {"pushButton_openOCT", Prop::ToolTip, "Load OCT Data"},
        {"pushButton_openOCT", Prop::Text, ""},
        {"checkBox_OCTA", Prop::ToolTip, "Uncheck will not load OCTA data"},
        {"checkBox_OCTA", Prop::Text, ""},
        {"label_10", Prop::Text, "OCTA: "},
        {"pushButton_openOCTA", Prop::ToolTip, "Load OCTA Data"},
        {"pushButton_openOCTA", Prop::Text, ""},
        {"label_9", Prop::Text, "Segment: "},
        {"pushButton_openSeg", Prop::ToolTip, "Load Segmentatio Data"},
        {"pushButton_openSeg", Prop::Text, ""},
        {"pushButton_load_settings", Prop::Text, "setting..."},
        {"pushButton_loadData", Prop::Text, "Load Data"},
        {"tab_2", Prop::TabTitle, "File"},
        {"label_11", Prop::Text, "OCT:"},
        {"lineEdit_transfer_oct_name", Prop::Text, "oct_data"},
        {"pushButton_transfer_oct", Prop::Text, ">>"},
        {"label_12", Prop::Text, "OCTA:"},
        {"lineEdit_transfer_octa_name", Prop::Text, "octa_data"},
        {"pushButton_transfer_octa", Prop::Text, ">>"},
        {"label_13", Prop::Text, "Segment:"},
        {"lineEdit_transfer_seg_name", Prop::Text, "seg_data"},
        {"pushButton_transfer_seg", Prop::Text, ">>"},
        {"tab_3", Prop::TabTitle, "Save to WS"},
        {"groupBox_frame", Prop::Title, ""},
        {"label", Prop::Text, "Frame:"},
        {"label_2", Prop::Text, "/"},
        {"lineEdit_totalFrame", Prop::Text, "1"},
        {"pushButton_update_resolution", Prop::Text, "Upate data resolution"},
        {"groupBox_5", Prop::Title, ""},
        {"label_27", Prop::Text, "Flatten"},
        {"comboBox_flatten", Prop::Item, "None", 0},
        {"comboBox_flatten", Prop::Item, "Fitting", 1},
        {"comboBox_flatten", Prop::Item, "RPE-BM", 2},
        {"label_26", Prop::Text, "Permute"},
        {"comboBox_permute", Prop::Item, "0,1,2", 0},
        {"comboBox_permute", Prop::Item, "0,2,1", 1},
        {"comboBox_permute", Prop::Item, "1,0,2", 2},
        {"comboBox_permute", Prop::Item, "1,2,0", 3},
        {"comboBox_permute", Prop::Item, "2,0,1", 4},
        {"comboBox_permute", Prop::Item, "2,1,0", 5},
        {"label_25", Prop::Text, "Flip Axis"},
        {"comboBox_flip", Prop::Item, "None", 0},
        {"comboBox_flip", Prop::Item, "Left-Right", 1},
        {"comboBox_flip", Prop::Item, "Up-Down", 2},
        {"label_28", Prop::Text, "ROI:"},
        {"label_29", Prop::Text, ":"},
        {"pushButton_auto_roi", Prop::Text, "Auto"},
    };
    return rows;
}

QString readText(const QMainWindow& window, const TextRow& row)
{
    // Handled before the search because findChild() looks at descendants and cannot return the
    // window itself.
    if (row.prop == Prop::WindowTitle)
        return window.windowTitle();
    const QObject* object = window.findChild<QObject*>(row.object);
    // A marker text that no row expects turns a missing object into a readable mismatch instead of
    // a crash.
    if (!object)
        return QStringLiteral("<missing object>");
    // The casts below trust the table: an Item row must name a combo box, and ToolTip and TabTitle
    // rows must name widgets. Title and Text go through Qt properties, so one branch serves
    // labels, buttons and line edits. An object without the property gives an empty string.
    switch (row.prop) {
    case Prop::Title:
        return object->property("title").toString();
    case Prop::Text:
        return object->property("text").toString();
    case Prop::ToolTip:
        return static_cast<const QWidget*>(object)->toolTip();
    case Prop::Item:
        return static_cast<const QComboBox*>(object)->itemText(row.item);
    case Prop::TabTitle: {
        const auto* tabs = window.findChild<QTabWidget*>("tabWidget_dataSource");
        // A tab title is stored in the tab widget, not in the page, so the page's current index is
        // looked up first. For a page that has been removed, indexOf() gives -1 and the text is
        // empty. The const_cast merely fits the parameter type; the page is not changed.
        return tabs->tabText(tabs->indexOf(const_cast<QWidget*>(static_cast<const QWidget*>(object))));
    }
    // Already answered above; the case is listed so that the switch names each value of Prop.
    case Prop::WindowTitle:
        break;
    }
    return {};
}

TEST_F(MainWindowForm, TextsAreTheFormsOwn)
{
    // With no translator installed, a lookup returns its source text, so the window must show the
    // table's texts unchanged.
    for (const TextRow& row : textTable())
        EXPECT_EQ(readText(window, row), row.text) << row.object << " item " << row.item;
}

TEST_F(MainWindowForm, RetranslateLooksUpEveryNonEmptyTextInOrderUnderTheFormsContext)
{
    RecordingTranslator translator;
    // Qt refuses a translator that reports itself as empty. RecordingTranslator has no loaded
    // file, so its isEmpty() override is what makes this succeed.
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // Installing a translator announces a language change, which can cause lookups of its own.
    // Clearing here leaves just those made by retranslateUi().
    translator.calls.clear();
    ui.retranslateUi(&window);
    // Copied right after the call, so lookups made later, for instance when the translator is
    // removed, do not enter the comparison.
    const std::vector<TrCall> calls = translator.calls;
    std::vector<QString> translated;
    for (const TextRow& row : textTable())
        translated.push_back(readText(window, row));
    // The texts were read while the translator was still in place, and the checks work on copies
    // from here on.
    QCoreApplication::removeTranslator(&translator);

    std::vector<TrCall> expected;
    for (const TextRow& row : textTable())
        if (!row.text.isEmpty())
            expected.push_back({"StrataView", row.text, false});
    EXPECT_EQ(calls, expected);
    for (size_t i = 0; i < textTable().size(); ++i) {
        const TextRow& row = textTable()[i];
        // Shows that the answer reached the right object: label_5 must read "T:OCT:", whereas the
        // title of groupBox_4 stays empty without the prefix.
        EXPECT_EQ(translated[i], row.text.isEmpty() ? QString() : "T:" + row.text) << row.object;
    }
}

TEST_F(MainWindowForm, RetranslateRestoresTextsByPositionInRefilledCombos)
{
    // The combos now hold more, different or no items compared with the form: four instead of
    // three, two instead of one, and none instead of one.
    ui.comboBox_flatten->clear();
    ui.comboBox_flatten->addItems({"a", "b", "c", "d"});
    ui.comboBox_OCT->clear();
    ui.comboBox_OCT->addItems({"vol1", "vol2"});
    ui.comboBox_Seg->clear();
    ui.label_5->setText("changed");
    ui.pushButton_openOCT->setText("changed");

    // Items are rewritten by index, not by content. In comboBox_flatten, indexes 0 to 2 become
    // "None", "Fitting" and "RPE-BM", and "d" at index 3 survives. Code that fills these combos
    // with its own data loses the first entries on a language change and has to fill them again.
    ui.retranslateUi(&window);

    QStringList flatten;
    for (int i = 0; i < ui.comboBox_flatten->count(); ++i)
        flatten << ui.comboBox_flatten->itemText(i);
    EXPECT_EQ(flatten, names({"None", "Fitting", "RPE-BM", "d"}));
    EXPECT_EQ(ui.comboBox_OCT->itemText(0), "-");
    EXPECT_EQ(ui.comboBox_OCT->itemText(1), "vol2");
    // Setting the text of an index that does not exist does nothing, so a cleared combo stays
    // empty.
    EXPECT_EQ(ui.comboBox_Seg->count(), 0);
    EXPECT_EQ(ui.label_5->text(), "OCT:");
    EXPECT_EQ(ui.pushButton_openOCT->text(), "");
}

TEST_F(MainWindowForm, RetranslateTitlesOnlyPagesStillInTheTabWidget)
{
    // removeTab() takes the page out without deleting it, and the remaining pages move down: tab_2
    // to index 0 and tab_3 to index 1. The placeholder titles show that the texts checked below
    // were really written again.
    ui.tabWidget_dataSource->removeTab(0);
    ui.tabWidget_dataSource->setTabText(0, "x");
    ui.tabWidget_dataSource->setTabText(1, "y");

    // Each title is set at the index its page has now. The removed page has index -1, which the
    // tab widget ignores, so "Workspace" does not land on another tab.
    ui.retranslateUi(&window);

    ASSERT_EQ(ui.tabWidget_dataSource->count(), 2);
    EXPECT_EQ(ui.tabWidget_dataSource->tabText(0), "File");
    EXPECT_EQ(ui.tabWidget_dataSource->tabText(1), "Save to WS");
    // The removed page stays a usable member.
    ASSERT_NE(ui.tab, nullptr);
    EXPECT_EQ(ui.tabWidget_dataSource->indexOf(ui.tab), -1);
    EXPECT_EQ(ui.comboBox_OCT->itemText(0), "-");
}

TEST_F(MainWindowForm, RetranslateTitlesPagesWhereverTheyMoved)
{
    // Moving a tab through the tab bar moves its page too. The order tab, tab_2, tab_3 becomes
    // tab_3, tab, tab_2.
    ui.tabWidget_dataSource->tabBar()->moveTab(2, 0);
    for (int i = 0; i < ui.tabWidget_dataSource->count(); ++i)
        ui.tabWidget_dataSource->setTabText(i, "?");

    ui.retranslateUi(&window);

    EXPECT_EQ(ui.tabWidget_dataSource->widget(0), ui.tab_3);
    // Titles written by fixed index would put "Workspace" here. Finding the index from the page
    // keeps each title with its contents.
    EXPECT_EQ(ui.tabWidget_dataSource->tabText(0), "Save to WS");
    EXPECT_EQ(ui.tabWidget_dataSource->tabText(1), "Workspace");
    EXPECT_EQ(ui.tabWidget_dataSource->tabText(2), "File");
}

}  // namespace
