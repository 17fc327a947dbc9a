/*
 * Exercises the dock area, the colour bar and the colour button through direct calls and simulated
 * clicks. The dock tests turn nested splitters into a short text, so one string comparison covers
 * a whole layout. The colour tests watch signals and map pointers to see what changed and in which
 * order. Where a click opens a menu or a dialog, a ScriptedPrompter made beforehand gives the
 * answer and keeps count.
 */
#include "qorvex/core/errors.h"
#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/color_button.h"
#include "qorvex/plot/dock_area.h"
#include "qorvex/plot/image_item.h"

#include "qt_app.h"
#include "scripted_prompter.h"

#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

using namespace qorvex;
using namespace qorvex::plot;

namespace {

// The layout below `w` as text: docks by title, splitters as H[...] / V[...].
QString shape(QWidget* w) {
    // Docks end the recursion and splitters continue it, so E above 3D in a right-hand column
    // reads V[E,3D]. Anything else gives "?" and makes the comparison fail visibly.
    if (auto* d = qobject_cast<Dock*>(w)) return d->title();
    auto* s = qobject_cast<QSplitter*>(w);
    if (!s) return QStringLiteral("?");
    QStringList parts;
    for (int i = 0; i < s->count(); ++i) parts << shape(s->widget(i));
    return (s->orientation() == Qt::Horizontal ? QStringLiteral("H[") : QStringLiteral("V[")) + parts.join(',') +
           ']';
}

class DockAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        area.resize(1000, 600);
        for (Dock** d : {&a, &b, &e, &v}) *d = nullptr;
        a = new Dock("A");
        b = new Dock("B");
        e = new Dock("E");
        v = new Dock("3D");
        // The order of calls shapes the layout. B joins A side by side, E has no reference dock
        // and goes to the right end of the whole area, and 3D below E wraps those two in a
        // vertical splitter.
        area.addDock(a, DockArea::Position::Left);
        area.addDock(b, DockArea::Position::Right, a);
        area.addDock(e, DockArea::Position::Right);
        area.addDock(v, DockArea::Position::Bottom, e);
        // The first number is the share of the width. E and 3D are stacked, so their column counts
        // as 30, not 60.
        a->setStretch(35, 50);
        b->setStretch(35, 50);
        e->setStretch(30, 50);
        v->setStretch(30, 50);
    }

    DockArea area;
    Dock *a, *b, *e, *v;
};

TEST_F(DockAreaTest, PanelPlacementGivesThreeColumns) {
    EXPECT_EQ(shape(area.topSplitter()), "H[A,B,V[E,3D]]");
    area.show();
    QCoreApplication::processEvents();
    // Read after show() and event processing, because the splitter shares out its space during
    // layout.
    const QList<int> sizes = area.topSplitter()->sizes();
    ASSERT_EQ(sizes.size(), 3);
    // Shared by the stretch factors 35 : 35 : 30.
    EXPECT_NEAR(sizes[0], sizes[1], 2);
    // 1000 pixels split 35 : 35 : 30 give about 350, 350 and 300, and 300 * 35 / 30 is 350 again.
    // The tolerance covers rounding and the splitter handles.
    EXPECT_NEAR(sizes[2] * 35.0 / 30.0, sizes[0], 4);
    EXPECT_EQ(area.findChildren<QSplitter*>().size(), 2);
}

TEST_F(DockAreaTest, MovesBetweenSideBySideAndStacked) {
    area.moveDock(b, DockArea::Position::Bottom, a);
    EXPECT_EQ(shape(area.topSplitter()), "H[V[A,B],V[E,3D]]");
    // Moving B out leaves A alone in the vertical splitter, which has to dissolve; otherwise the
    // text would read H[V[A],B,...].
    area.moveDock(b, DockArea::Position::Right, a);
    EXPECT_EQ(shape(area.topSplitter()), "H[A,B,V[E,3D]]");
    // Top of 3D means directly above it, so B lands between E and 3D in the splitter already
    // there.
    area.moveDock(b, DockArea::Position::Top, v);
    EXPECT_EQ(shape(area.topSplitter()), "H[A,V[E,B,3D]]");
    area.moveDock(b, DockArea::Position::Left, a);
    EXPECT_EQ(shape(area.topSplitter()), "H[B,A,V[E,3D]]");
}

TEST_F(DockAreaTest, HiddenDockGivesItsSpaceToNeighbours) {
    area.show();
    QCoreApplication::processEvents();
    const int before = area.topSplitter()->sizes()[1];
    a->setVisible(false);
    QCoreApplication::processEvents();
    const QList<int> sizes = area.topSplitter()->sizes();
    // A hidden dock keeps its place in the splitter with size 0, so the indexes do not shift.
    EXPECT_EQ(sizes[0], 0);
    EXPECT_GT(sizes[1], before);
    a->setVisible(true);
    QCoreApplication::processEvents();
    EXPECT_GT(area.topSplitter()->sizes()[0], 0);
}

TEST_F(DockAreaTest, DocksCarryStylesAndHiddenTitles) {
    EXPECT_FALSE(a->titleBarVisible());
    EXPECT_TRUE(a->label()->isHidden());
    // Style sheets select by the meta-object's class name. With the namespace in it, a rule such
    // as "Dock > QWidget" would no longer match.
    EXPECT_STREQ(a->metaObject()->className(), "Dock");
    EXPECT_STREQ(area.metaObject()->className(), "DockArea");
    EXPECT_STREQ(a->label()->metaObject()->className(), "DockLabel");
    const QString style = "Dock > QWidget { border: none; }";
    a->setHStyle("x");
    a->setVStyle("y");
    // With the title bar hidden this style applies at once; showing the bar switches to the
    // horizontal style "x", not to "y".
    a->setNoTitleStyle(style);
    EXPECT_EQ(a->styleSheet(), style);
    a->showTitleBar();
    EXPECT_EQ(a->styleSheet(), "x");
    auto* content = new QWidget;
    a->addWidget(content);
    EXPECT_TRUE(a->widgetArea()->isAncestorOf(content));
    ASSERT_NE(a->mainLayout(), nullptr);
    EXPECT_THROW(DockArea::positionFromText("middle"), ValueError);
    EXPECT_EQ(DockArea::positionFromText("bottom"), DockArea::Position::Bottom);
}

TEST(ColorBar, LinkedItemsFollowMapAndLevels) {
    qtApp();
    ImageItem first, second;
    first.setImage(NdArray::fromVector<float>({1, 2}, {0.f, 255.f}), Levels{0, 255});
    second.setImage(NdArray::fromVector<float>({1, 2}, {0.f, 255.f}), Levels{0, 255});
    ColorBar bar(ColorMap::named("CET-L1"));
    bar.setImageItems({&first, &second});
    EXPECT_EQ(first.levels(), (Levels{0, 255}));
    bar.setLevels(10.4, 300.0);  // rounded and clipped
    // 10.4 is rounded to 10 and 300 is clipped to 255.
    EXPECT_EQ(bar.levels(), (Levels{10, 255}));
    EXPECT_EQ(second.levels(), (Levels{10, 255}));
    auto turbo = ColorMap::named("turbo");
    bar.setColorMap(turbo);
    EXPECT_EQ(bar.colorMap(), turbo);
    // Pixel (1, 0) holds 255, the upper level, so it takes the last entry of the new table.
    EXPECT_EQ(first.qImage().pixel(1, 0), turbo->colorTable()[255]);
    EXPECT_EQ(second.lookupTable(), turbo->colorTable());
}

TEST(ColorBar, MenuPickYieldsNewMapAppliedBeforeListeners) {
    qtApp();
    ScriptedPrompter script;
    ColorBar bar(ColorMap::named("turbo"));
    ColorMapPtr heard;
    ColorMapPtr barHeld;
    QObject::connect(bar.colorMapMenu(), &ColorMapMenu::colorMapPicked, [&](ColorMapPtr m) {
        heard = m;
        // Read inside the signal: it equals the picked map only if the bar has applied that map
        // before this listener runs.
        barHeld = bar.colorMap();
    });
    const ColorMapPtr before = bar.colorMap();
    // Picks the name the bar already shows, so the checks below can tell a new map object from the
    // old one under an equal name.
    script.menuAnswer = [](QMenu* m) { return static_cast<ColorMapMenu*>(m)->actionFor("turbo"); };
    QTest::mouseClick(&bar, Qt::LeftButton);
    EXPECT_EQ(script.count("menu"), 1);
    ASSERT_NE(heard, nullptr);
    EXPECT_NE(heard, before);
    EXPECT_EQ(heard->name(), "turbo");
    EXPECT_EQ(barHeld, heard);
    // With no answer the menu closes without a pick, and the bar keeps its map.
    script.menuAnswer = nullptr;
    QTest::mouseClick(&bar, Qt::LeftButton);
    EXPECT_EQ(bar.colorMap(), heard);
    bar.colorMapMenu()->setStyleSheet("QMenu {color: red;}");
    EXPECT_EQ(bar.colorMapMenu()->styleSheet(), "QMenu {color: red;}");
}

TEST(ColorButton, AcceptedDialogSetsColourAndSignals) {
    qtApp();
    ScriptedPrompter script;
    ColorButton button(QColor(255, 0, 0));
    QSignalSpy changed(&button, &ColorButton::colorChanged);
    // Setting the colour from code changes it without a signal; an accepted dialog does send one.
    button.setColor(QColor(0, 255, 0));
    EXPECT_EQ(changed.count(), 0);
    script.colors.push_back(QColor());  // cancelled
    QTest::mouseClick(&button, Qt::LeftButton);
    // Shows that the dialog was really asked for, so the missing signal comes from the cancel and
    // not from a lost click.
    EXPECT_EQ(script.count("color"), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(button.color(), QColor(0, 255, 0));
    script.colors.push_back(QColor(10, 20, 30, 40));
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<ColorButton*>(), &button);
    // The alpha of 40 is kept along with the colour.
    EXPECT_EQ(button.color(), QColor(10, 20, 30, 40));
}

}  // namespace
