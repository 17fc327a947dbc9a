// The segmentation panel's generated form: object tree, properties, texts and the
// layout positions the panel inserts its views at.
#include "form_inspection.h"
#include "ui_StrataPanelForm.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <map>

using namespace formtest;

namespace {

// Ties a form member's name to the object behind it and the class it must have. The pointer is
// held as QObject so that layouts and widgets fit in one table; isWidgetType() tells them apart
// later. The rows own nothing.
struct ObjectRow {
    QString name;
    const QObject* object;
    const char* className;
};

// Googletest builds a new fixture for each test, so a test may insert widgets, change values or
// overwrite texts without disturbing the next one.
class PanelForm : public testing::Test {
protected:
    // Fills ui with pointers to objects that belong to panel. Before this call those pointers must
    // not be read, so the tables below are built inside the tests and not in the constructor.
    void SetUp() override { ui.setupUi(&panel); }

    // Lists the form's named objects, 9 layouts and then 18 widgets. A named object added to the
    // form needs a row here, because the first test compares this list with the real tree. The
    // spacer has no row: a QSpacerItem is not a QObject and carries no name.
    std::vector<ObjectRow> objects() const
    {
// The # operator makes the expected object name out of the member itself: ROW(label_10, "QLabel")
// gives the name "label_10" and the pointer ui.label_10, so the two cannot drift apart.
#define ROW(member, cls) ObjectRow{QStringLiteral(#member), ui.member, cls}
        return {
            ROW(horizontalLayout, "QHBoxLayout"),
            ROW(horizontalLayout_3, "QHBoxLayout"),
            ROW(verticalLayout, "QVBoxLayout"),
            ROW(horizontalLayout_33, "QHBoxLayout"),
            ROW(verticalLayout_2, "QVBoxLayout"),
            ROW(horizontalLayout_36, "QHBoxLayout"),
            ROW(verticalLayout_3, "QVBoxLayout"),
            ROW(horizontalLayout_31, "QHBoxLayout"),
            ROW(horizontalLayout_32, "QHBoxLayout"),
            ROW(pushButton_hide_right, "QPushButton"),
            ROW(pushButton_layoutdirection, "QPushButton"),
            ROW(doubleSpinBox_bframeA_cmbar_low, "QDoubleSpinBox"),
            ROW(doubleSpinBox_bframeA_cmbar_high, "QDoubleSpinBox"),
            ROW(pushButton_bframeA_curves, "QPushButton"),
            ROW(pushButton_bframe_type, "QPushButton"),
            ROW(doubleSpinBox_bframeB_cmbar_low, "QDoubleSpinBox"),
            ROW(doubleSpinBox_bframeB_cmbar_high, "QDoubleSpinBox"),
            ROW(pushButton_hide_left, "QPushButton"),
            ROW(comboBox_enfaceA_Slab, "QComboBox"),
            ROW(pushButton_enface_mode, "QPushButton"),
            ROW(doubleSpinBox_enfaceA_cmbar_low, "QDoubleSpinBox"),
            ROW(doubleSpinBox_enfaceA_cmbar_high, "QDoubleSpinBox"),
            ROW(pushButton_transp, "QPushButton"),
            ROW(label_10, "QLabel"),
            ROW(checkBox_all_curves_3d, "QCheckBox"),
            ROW(comboBox_3d_mode, "QComboBox"),
            ROW(pushButton_reset, "QPushButton"),
        };
#undef ROW
    }

    // Picks the widgets out of objects() in table order. Several tests loop over the result, so a
    // new widget row reaches them without further edits there.
    std::vector<QWidget*> widgets() const
    {
        std::vector<QWidget*> result;
        // isWidgetType() must be asked before the static_cast, as a layout is no QWidget. The cast
        // removes only the const that ObjectRow added. The rows die with the loop, but the
        // pointers stay valid as long as panel does.
        for (const ObjectRow& row : objects())
            if (row.object->isWidgetType())
                result.push_back(const_cast<QWidget*>(static_cast<const QWidget*>(row.object)));
        return result;
    }

    // Owns what setupUi() creates; ui holds plain pointers into it. Being declared first, panel is
    // destroyed last and then deletes its children.
    QWidget panel;
    Ui_StrataPanel ui;
};

// ---- object names and kinds ------------------------------------------------------

TEST_F(PanelForm, EveryMemberIsTheObjectOfItsNameAndKind)
{
    QStringList expectedNames;
    int layouts = 0;
    for (const ObjectRow& row : objects()) {
        SCOPED_TRACE(row.name.toStdString());
        // A null member ends the test here, since the following checks dereference it.
        ASSERT_NE(row.object, nullptr);
        EXPECT_EQ(row.object->objectName(), row.name);
        EXPECT_STREQ(row.object->metaObject()->className(), row.className);
        layouts += row.object->isWidgetType() ? 0 : 1;
        expectedNames << row.name;
    }
    EXPECT_EQ(layouts, 9);
    // 27 rows less 9 layouts leave 18. The subtraction is done in the vector's unsigned type,
    // hence the u suffix.
    EXPECT_EQ(objects().size() - layouts, 18u);

    // Both lists are sorted, so the order of creation does not matter, while a missing, extra or
    // duplicate name still makes them differ.
    QStringList actual = namedDescendants(&panel);
    actual.sort();
    expectedNames.sort();
    EXPECT_EQ(actual, expectedNames) << "the form creates no other named object";

    // Qt makes a widget in a nested layout a child of the widget that owns the outermost layout.
    // However deep the nesting, the parent is therefore panel itself.
    for (const QWidget* w : widgets())
        EXPECT_EQ(w->parentWidget(), &panel) << w->objectName().toStdString();
}

// The spacer is found by its place in the layout: item 0 is label_10, item 1 the spacer, and items
// 2 to 4 are the check box, the combo box and the reset button. Its Expanding policy lets it take
// up spare width, which keeps the label left and the other three right.
TEST_F(PanelForm, SpacerPushesTheThreeDControlsRight)
{
    ASSERT_NE(ui.horizontalSpacer_3, nullptr);
    EXPECT_EQ(ui.horizontalLayout_32->itemAt(1), ui.horizontalSpacer_3);
    EXPECT_EQ(ui.horizontalSpacer_3->sizeHint(), QSize(40, 20));
    EXPECT_EQ(ui.horizontalSpacer_3->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(ui.horizontalSpacer_3->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
}

// The fixture's panel has no object name before setupUi(), so it takes the form's. The next test
// covers a panel that was named first.
TEST_F(PanelForm, PanelGetsItsNameTitleAndSize)
{
    EXPECT_EQ(panel.objectName(), "StrataPanel");
    EXPECT_EQ(panel.windowTitle(), "Form");
    EXPECT_EQ(panel.size(), QSize(974, 574));
}

// Needs a widget of its own, because SetUp() has already run setupUi() on panel and named it. The
// name has to be set before the call: setupUi() fills in only an empty one.
TEST_F(PanelForm, PanelThatHasANameKeepsIt)
{
    QWidget named;
    named.setObjectName("segPanel");
    Ui_StrataPanel form;
    form.setupUi(&named);
    EXPECT_EQ(named.objectName(), "segPanel");
}

// ---- the tree ------------------------------------------------------------------

TEST_F(PanelForm, LayoutsHoldTheirItemsInOrder)
{
    const QMargins none(0, 0, 0, 0);
    // The rows follow the tree from the outside in: horizontalLayout holds horizontalLayout_3,
    // that holds verticalLayout, and that holds horizontalLayout_33 with the buttons. The names in
    // a row are in layout order, so swapping two widgets in the form fails here. kSpacer marks the
    // place of the nameless spacer.
    const std::vector<ExpectedLayout> layouts = {
        {ui.horizontalLayout, "horizontalLayout", &panel, 2, none,
         names({"horizontalLayout_3", "verticalLayout_3"}), {5, 3}},
        {ui.horizontalLayout_3, "horizontalLayout_3", nullptr, 3, none, names({"verticalLayout", "verticalLayout_2"}),
         {1, 1}},
        {ui.verticalLayout, "verticalLayout", nullptr, 1, none, names({"horizontalLayout_33"}), {}},
        {ui.horizontalLayout_33, "horizontalLayout_33", nullptr, 2, {1, 0, 1, 0},
         names({"pushButton_hide_right", "pushButton_layoutdirection", "doubleSpinBox_bframeA_cmbar_low",
                "doubleSpinBox_bframeA_cmbar_high", "pushButton_bframeA_curves"}),
         {}},
        {ui.verticalLayout_2, "verticalLayout_2", nullptr, 1, none, names({"horizontalLayout_36"}), {}},
        {ui.horizontalLayout_36, "horizontalLayout_36", nullptr, 2, {1, 0, 1, 0},
         names({"pushButton_bframe_type", "doubleSpinBox_bframeB_cmbar_low", "doubleSpinBox_bframeB_cmbar_high",
                "pushButton_hide_left"}),
         {}},
        {ui.verticalLayout_3, "verticalLayout_3", nullptr, 2, none,
         names({"horizontalLayout_31", "horizontalLayout_32"}), {}},
        {ui.horizontalLayout_31, "horizontalLayout_31", nullptr, 0, none,
         names({"comboBox_enfaceA_Slab", "pushButton_enface_mode", "doubleSpinBox_enfaceA_cmbar_low",
                "doubleSpinBox_enfaceA_cmbar_high", "pushButton_transp"}),
         {}},
        {ui.horizontalLayout_32, "horizontalLayout_32", nullptr, 0, none,
         QStringList{"label_10", kSpacer, "checkBox_all_curves_3d", "comboBox_3d_mode", "pushButton_reset"}, {}},
    };
    for (const ExpectedLayout& expected : layouts)
        expectLayout(expected);
}

// Pins the fixed indices at which views go into the form. In horizontalLayout_33 the low box is
// item 2 and the high box item 3; inserting at 3 puts the view between them and moves the high box
// to 4. A widget added to the form ahead of such a place would shift it.
TEST_F(PanelForm, InsertedItemsLandBetweenTheRightNeighbours)
{
    struct Insertion {
        QBoxLayout* layout;
        // At least 1 in each row, since the check reads the item at index - 1.
        int index;
        QString before;
        QString after;  // empty: the inserted item ends the layout
    };
    const std::vector<Insertion> insertions = {
        {ui.horizontalLayout_33, 3, "doubleSpinBox_bframeA_cmbar_low", "doubleSpinBox_bframeA_cmbar_high"},
        {ui.horizontalLayout_36, 2, "doubleSpinBox_bframeB_cmbar_low", "doubleSpinBox_bframeB_cmbar_high"},
        {ui.horizontalLayout_31, 3, "doubleSpinBox_enfaceA_cmbar_low", "doubleSpinBox_enfaceA_cmbar_high"},
        {ui.verticalLayout, 1, "horizontalLayout_33", ""},
        {ui.verticalLayout_2, 1, "horizontalLayout_36", ""},
        {ui.verticalLayout_3, 1, "horizontalLayout_31", "horizontalLayout_32"},
    };
    // Each row uses a different layout, so one insertion cannot shift the index of a later one.
    for (const Insertion& ins : insertions) {
        SCOPED_TRACE(ins.layout->objectName().toStdString());
        // Created without a parent; insertWidget() hands it to the panel, which deletes it with
        // its other children.
        auto* view = new QWidget;
        view->setObjectName("insertedView");
        ins.layout->insertWidget(ins.index, view);
        const QStringList items = itemNames(ins.layout);
        // Stops the test if the view is missing or misplaced. After it the list is known to reach
        // at least to index, so the lookup of the left neighbour stays in range.
        ASSERT_EQ(items.indexOf("insertedView"), ins.index);
        EXPECT_EQ(items.at(ins.index - 1), ins.before);
        // For verticalLayout the list has 2 items and index + 1 is 2, so there is no right
        // neighbour and a null QString is compared. Qt treats null and empty strings as equal, so
        // it matches "".
        EXPECT_EQ(ins.index + 1 < items.size() ? items.at(ins.index + 1) : QString(), ins.after);
    }
}

// ---- properties ----------------------------------------------------------------

TEST_F(PanelForm, WidgetsHaveTheirSizesStylesAndFonts)
{
    struct Props {
        QSize minimum;
        QSize maximum;
        QString styleSheet;
        // True where the form sets a font on the widget itself instead of leaving it to inherit
        // the panel's.
        bool ownFont = false;
        QSize iconSize = QSize();  // invalid: Qt's default
    };
    // The six fraction boxes share these limits: a height of at least 21, no minimum width, and a
    // width of at most 80.
    const QSize fraction_min(0, 21);
    const QSize fraction_max(80, kMax);
    // Keyed by object name, so the rows need not follow the order of widgets().
    const std::map<QString, Props> expected = {
        {"pushButton_hide_right", {{22, 22}, {22, 22}, ""}},
        {"pushButton_layoutdirection", {{22, 22}, {22, 22}, ""}},
        {"doubleSpinBox_bframeA_cmbar_low", {fraction_min, fraction_max, ""}},
        {"doubleSpinBox_bframeA_cmbar_high", {fraction_min, fraction_max, ""}},
        {"pushButton_bframeA_curves", {{22, 22}, {22, 22}, ""}},
        {"pushButton_bframe_type", {{22, 22}, {22, 22}, ""}},
        {"doubleSpinBox_bframeB_cmbar_low", {fraction_min, fraction_max, ""}},
        {"doubleSpinBox_bframeB_cmbar_high", {fraction_min, fraction_max, ""}},
        {"pushButton_hide_left", {{22, 22}, {22, 22}, ""}},
        {"comboBox_enfaceA_Slab", {{90, 21}, {130, kMax}, "", true}},
        {"pushButton_enface_mode", {{56, 21}, {72, kMax}, ""}},
        {"doubleSpinBox_enfaceA_cmbar_low", {fraction_min, fraction_max, ""}},
        {"doubleSpinBox_enfaceA_cmbar_high", {fraction_min, fraction_max, ""}},
        {"pushButton_transp", {{0, 0}, {24, 24}, "border:none", false, {22, 22}}},
        {"label_10", {{0, 0}, {kMax, kMax}, ""}},
        {"checkBox_all_curves_3d", {{0, 0}, {kMax, kMax}, ""}},
        {"comboBox_3d_mode", {{90, 21}, {120, kMax}, "", true}},
        {"pushButton_reset", {{0, 0}, {24, 24}, "border:none", false, {22, 22}}},
    };
    // Together with the lookup in the loop this makes the match complete both ways: each widget
    // finds a row, and with equal counts and distinct names no row is left over.
    ASSERT_EQ(expected.size(), widgets().size());
    // A button without an icon size of its own takes it from the style, so the expected number is
    // asked from the running style and not written down.
    const int defaultIconExtent = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    for (QWidget* w : widgets()) {
        const QString name = w->objectName();
        SCOPED_TRACE(name.toStdString());
        const auto it = expected.find(name);
        ASSERT_NE(it, expected.end());
        const Props& p = it->second;
        EXPECT_EQ(w->minimumSize(), p.minimum);
        EXPECT_EQ(w->maximumSize(), p.maximum);
        EXPECT_EQ(w->styleSheet(), p.styleSheet);
        // Qt sets this attribute when setFont() is called on the widget, so it separates an
        // explicit font from an inherited one even where both have the same size.
        EXPECT_EQ(w->testAttribute(Qt::WA_SetFont), p.ownFont);
        if (p.ownFont) {
            EXPECT_EQ(w->font().pointSize(), 10);
            // Only the size may be set explicitly. Family and weight stay unresolved and so keep
            // following the panel's font.
            EXPECT_EQ(w->font().resolveMask(), QFont::SizeResolved);
        } else {
            EXPECT_EQ(w->font().pointSize(), panel.font().pointSize());
        }
        // The cast is null for spin boxes, combo boxes and the label, which skips them. The check
        // box is a QAbstractButton too and is checked against the style's default.
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const QSize icon = p.iconSize.isValid() ? p.iconSize : QSize(defaultIconExtent, defaultIconExtent);
            EXPECT_EQ(button->iconSize(), icon);
        }
    }
}

// The low boxes stop one step short of 1 and the high boxes start one step above 0. Even at its
// far end a box leaves its partner one valid step: low at 0.99 still allows high at 1.0.
TEST_F(PanelForm, FractionBoxesHoldTheirRangesSteps)
{
    struct Fraction {
        QDoubleSpinBox* box;
        // value is what the form starts with. It has to be compared before the setValue() calls
        // below overwrite it.
        double minimum, maximum, value;
    };
    const std::vector<Fraction> boxes = {
        {ui.doubleSpinBox_bframeA_cmbar_low, 0.0, 0.99, 0.0},
        {ui.doubleSpinBox_bframeB_cmbar_low, 0.0, 0.99, 0.0},
        {ui.doubleSpinBox_enfaceA_cmbar_low, 0.0, 0.99, 0.0},
        {ui.doubleSpinBox_bframeA_cmbar_high, 0.01, 1.0, 1.0},
        {ui.doubleSpinBox_bframeB_cmbar_high, 0.01, 1.0, 1.0},
        {ui.doubleSpinBox_enfaceA_cmbar_high, 0.01, 1.0, 1.0},
    };
    for (const Fraction& f : boxes) {
        SCOPED_TRACE(f.box->objectName().toStdString());
        EXPECT_DOUBLE_EQ(f.box->minimum(), f.minimum);
        EXPECT_DOUBLE_EQ(f.box->maximum(), f.maximum);
        EXPECT_DOUBLE_EQ(f.box->value(), f.value);
        EXPECT_DOUBLE_EQ(f.box->singleStep(), 0.01);
        EXPECT_EQ(f.box->decimals(), 2);
        // An out-of-range value is clamped, not refused: 2.0 becomes 0.99 in a low box and 1.0 in
        // a high one.
        f.box->setValue(2.0);
        EXPECT_DOUBLE_EQ(f.box->value(), f.maximum);
        // Likewise at the lower end, where -1.0 becomes 0.0 or 0.01.
        f.box->setValue(-1.0);
        EXPECT_DOUBLE_EQ(f.box->value(), f.minimum);
        // The box rounds to its two decimals when the value is set, so 0.456 is stored as 0.46 and
        // one step of 0.01 then gives 0.47. The value lies inside both kinds of range, so clamping
        // plays no part.
        f.box->setValue(0.456);
        EXPECT_DOUBLE_EQ(f.box->value(), 0.46);
        f.box->stepUp();
        EXPECT_DOUBLE_EQ(f.box->value(), 0.47);
    }
}

// The entries are not part of the form. An index of -1 is what QComboBox reports while it has
// none.
TEST_F(PanelForm, CombosStayEmptyAndTheCheckBoxUnchecked)
{
    for (const QComboBox* combo : {ui.comboBox_enfaceA_Slab, ui.comboBox_3d_mode}) {
        EXPECT_EQ(combo->count(), 0);
        EXPECT_EQ(combo->currentIndex(), -1);
        EXPECT_TRUE(combo->currentText().isEmpty());
    }
    EXPECT_FALSE(ui.checkBox_all_curves_3d->isChecked());
}

// Code that uses the form has to make its own connections, and this also shows that setupUi() adds
// none that would make a slot run twice.
TEST_F(PanelForm, FormConnectsNoSignal)
{
    for (const QWidget* w : widgets()) {
        SCOPED_TRACE(w->objectName().toStdString());
        // Takes in the check box as well as the push buttons. Each SIGNAL text has to spell the
        // full signature, since such signals are matched by string. label_10 fits none of the
        // branches and is passed over.
        if (qobject_cast<const QAbstractButton*>(w)) {
            EXPECT_EQ(receiverCount(w, SIGNAL(clicked(bool))), 0);
            EXPECT_EQ(receiverCount(w, SIGNAL(toggled(bool))), 0);
        } else if (qobject_cast<const QDoubleSpinBox*>(w)) {
            EXPECT_EQ(receiverCount(w, SIGNAL(valueChanged(double))), 0);
        } else if (qobject_cast<const QComboBox*>(w)) {
            EXPECT_EQ(receiverCount(w, SIGNAL(currentIndexChanged(int))), 0);
            EXPECT_EQ(receiverCount(w, SIGNAL(currentTextChanged(QString))), 0);
        }
    }
}

// ---- texts ---------------------------------------------------------------------

struct TextRow {
    const char* object;  // nullptr: the panel's window title
    QString text;        // empty: set untranslated as an empty string
};

// Built on first use and kept for the whole run, so the reference stays valid and row i is the
// same text in each pass. Combo boxes and spin boxes have no row, as the form gives them no text
// of their own.
const std::vector<TextRow>& textTable()
{
    static const std::vector<TextRow> rows = {
        {nullptr, "Form"},
        {"pushButton_hide_right", ""},
        {"pushButton_layoutdirection", ""},
        {"pushButton_bframeA_curves", ""},
        {"pushButton_bframe_type", ""},
        {"pushButton_hide_left", ""},
        {"pushButton_enface_mode", "Layer"},
        {"pushButton_transp", ""},
        {"label_10", "3D Viewer"},
        {"checkBox_all_curves_3d", "All Curves"},
        {"pushButton_reset", ""},
    };
    return rows;
}

// Reads through the generic "text" property, so buttons, the check box and the label need no
// separate code.
QString readText(const QWidget& panel, const TextRow& row)
{
    if (!row.object)
        return panel.windowTitle();
    const QObject* object = panel.findChild<QObject*>(row.object);
    // The marker matters for rows that expect an empty text: with an empty result a missing button
    // would look correct.
    return object ? object->property("text").toString() : QStringLiteral("<missing object>");
}

TEST_F(PanelForm, TextsAreTheFormsOwn)
{
    for (const TextRow& row : textTable())
        EXPECT_EQ(readText(panel, row), row.text) << (row.object ? row.object : "window title");
    EXPECT_TRUE(ui.pushButton_transp->toolTip().isEmpty());
    EXPECT_TRUE(ui.pushButton_reset->statusTip().isEmpty());
}

// Of the 11 table rows 4 have a text, and just these may reach the translator. The context is the
// form's class name, "StrataPanel", whatever object name the panel carries.
TEST_F(PanelForm, RetranslateLooksUpEveryNonEmptyTextInOrderUnderTheFormsContext)
{
    RecordingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // Installing a translator announces a language change, which can cause lookups by itself.
    // Clearing here leaves only those of the retranslateUi() call below.
    translator.calls.clear();
    ui.retranslateUi(&panel);
    // Calls and texts are both copied while the translator is still installed, because removing it
    // announces a language change again.
    const std::vector<TrCall> calls = translator.calls;
    std::vector<QString> translated;
    for (const TextRow& row : textTable())
        translated.push_back(readText(panel, row));
    QCoreApplication::removeTranslator(&translator);

    const std::vector<TrCall> expected = {
        {"StrataPanel", "Form", false},
        {"StrataPanel", "Layer", false},
        {"StrataPanel", "3D Viewer", false},
        {"StrataPanel", "All Curves", false},
    };
    EXPECT_EQ(calls, expected);
    // translated was filled in table order, so index i pairs each text with its row: "Layer" has
    // to come back as "T:Layer", and a button with an empty text stays empty.
    for (size_t i = 0; i < textTable().size(); ++i) {
        const TextRow& row = textTable()[i];
        EXPECT_EQ(translated[i], row.text.isEmpty() ? QString() : "T:" + row.text);
    }
}

// Covers the empty texts too: a button that was given "runtime" must be blank again, so
// retranslateUi() has to set empty strings and not skip them.
TEST_F(PanelForm, RetranslateRestoresTextsChangedAtRunTime)
{
    // Reaches the push buttons and the check box. The label is no button and the title is no
    // child, so both are changed separately.
    for (QAbstractButton* button : panel.findChildren<QAbstractButton*>())
        button->setText("runtime");
    ui.label_10->setText("runtime");
    panel.setWindowTitle("runtime");

    ui.retranslateUi(&panel);

    for (const TextRow& row : textTable())
        EXPECT_EQ(readText(panel, row), row.text) << (row.object ? row.object : "window title");
}

}  // namespace
