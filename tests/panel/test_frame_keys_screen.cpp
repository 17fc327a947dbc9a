// On a real display: the arrow keys step frames the way a user meets them.
// Each test clicks a widget of the window, as a user does, and sends the keys
// to whichever widget then has the keyboard focus.

#include "shown_window.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/ViewTransforms.h"
#include "window/ScanStore.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/plot_view.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kFrames = 40, kMiddle = 20, kStep = 5;

class FrameKeysScreen : public ::testing::Test {
protected:
    void SetUp() override {
        strataview::phantom::PhantomOptions o;
        o.frames = kFrames;
        o.rows = 96;
        o.ascans = 64;
        const qorvex::ArrayPtr oct = strataview::phantom::make_phantom(o).oct;
        window = std::make_unique<StrataView>();
        panel = showWindowWithPanel(*window);
        ASSERT_TRUE(panel);
        QApplication::setActiveWindow(window.get());
        window->store().install(window->scan().withVolumes({.oct = oct, .resetFlattening = true}));
        frameBox()->setRange(1, kFrames);
        window->transforms().onTransform_changed();
        panel->sideForm().spinBox_Interp_step->setValue(kStep);
        QTest::qWait(200);
    }

    QSpinBox* frameBox() const { return window->ui()->spinBox_frameIdx; }
    int frame() const { return frameBox()->value(); }

    // A left click in the middle of `widget`; the widget that receives the
    // press takes the focus the way Qt gives it on a click.
    static void clickInto(QWidget* widget, QPoint at = {}) {
        QWidget* target = widget;
        if (auto* view = qobject_cast<QAbstractScrollArea*>(widget)) target = view->viewport();
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at.isNull() ? target->rect().center() : at);
        QApplication::processEvents();
    }
    static void keyToFocus(Qt::Key key) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, key);
        QApplication::processEvents();
    }

    std::unique_ptr<StrataView> window;
    StrataPanel* panel = nullptr;
};

TEST_F(FrameKeysScreen, ArrowKeysStepWithTheFocusInEachViewAndThePanelBackground) {
    // The toolbar strip above the 3-D view has an empty stretch between its
    // title and its controls.
    QWidget* strip = panel->surfaces().view()->parentWidget();
    const QPoint stripGap(strip->width() * 3 / 10, panel->surfaces().view()->y() / 2);
    ASSERT_EQ(strip->childAt(stripGap), nullptr);

    struct Place {
        const char* name;
        QWidget* widget;
        QPoint at;
        QWidget* focused;  // the widget the click gives the focus
    };
    const Place places[] = {
        {"B-frame A", panel->bframes().widgets().viewA, {}, panel->bframes().widgets().viewA},
        {"B-frame B", panel->bframes().widgets().viewB, {}, panel->bframes().widgets().viewB},
        {"en-face", panel->enface().widgets().view, {}, panel->enface().widgets().view},
        {"3-D view", panel->surfaces().view(), {}, panel->surfaces().view()},
        {"panel background", strip, stripGap, panel},
    };
    struct Step {
        Qt::Key key;
        int delta;
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_TRUE(place.widget);
        clickInto(place.widget, place.at);
        ASSERT_EQ(QApplication::focusWidget(), place.focused);
        for (const Step s : {Step{Qt::Key_Down, 1}, Step{Qt::Key_Up, -1}, Step{Qt::Key_Right, kStep},
                             Step{Qt::Key_Left, -kStep}}) {
            frameBox()->setValue(kMiddle);
            keyToFocus(s.key);
            EXPECT_EQ(frame(), kMiddle + s.delta) << "key " << s.key;
        }
        frameBox()->setValue(kFrames - 1);
        keyToFocus(Qt::Key_Right);
        EXPECT_EQ(frame(), kFrames);  // kept within the frames
    }
}

TEST_F(FrameKeysScreen, TheFrameBoxTakesTypedDigitsAndItsOwnArrowKeys) {
    frameBox()->setValue(3);
    clickInto(frameBox());
    ASSERT_EQ(QApplication::focusWidget(), frameBox());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "27");
    keyToFocus(Qt::Key_Return);
    EXPECT_EQ(frame(), 27);
    keyToFocus(Qt::Key_Up);
    EXPECT_EQ(frame(), 28);
    keyToFocus(Qt::Key_Down);
    keyToFocus(Qt::Key_Down);
    EXPECT_EQ(frame(), 26);
}

TEST_F(FrameKeysScreen, TextFieldsKeepTheirArrowKeys) {
    // A level box inside the panel: Left and Right move its cursor, Up and
    // Down step its own value; the frame stays.
    QDoubleSpinBox* level = panel->form().doubleSpinBox_bframeA_cmbar_low;
    frameBox()->setValue(kMiddle);
    const double before = level->value();
    clickInto(level);
    ASSERT_EQ(QApplication::focusWidget(), level);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up}) keyToFocus(key);
    EXPECT_EQ(frame(), kMiddle);
    EXPECT_GT(level->value(), before);

    // A path field of the window: the arrows move the cursor for typing.
    QLineEdit* path = window->ui()->lineEdit_OCTAFilename;
    clickInto(path);
    ASSERT_EQ(QApplication::focusWidget(), path);
    QTest::keyClicks(path, "ac");
    keyToFocus(Qt::Key_Left);
    QTest::keyClicks(QApplication::focusWidget(), "b");
    keyToFocus(Qt::Key_Right);
    keyToFocus(Qt::Key_Down);
    EXPECT_EQ(path->text(), "abc");
    EXPECT_EQ(frame(), kMiddle);
}

TEST_F(FrameKeysScreen, UpAndDownStepFramesAfterAClickOnTheSideColumnsBackground) {
    QWidget* column = panel->controlWidget();
    QPushButton* save = panel->sideForm().pushButton_save_to_file;
    ASSERT_TRUE(column->isVisible());
    // The empty space below Save, and a label of the column.
    const QPoint belowSave = save->mapTo(column, QPoint(save->width() / 2, save->height() + 12));
    ASSERT_LT(belowSave.y(), column->height());
    ASSERT_EQ(column->childAt(belowSave), nullptr);
    QLabel* label = panel->sideForm().label_interp_step;
    struct Place {
        const char* name;
        QWidget* widget;
        QPoint at;
    };
    for (const Place& place : {Place{"below Save", column, belowSave}, Place{"a label", label, {}}}) {
        SCOPED_TRACE(place.name);
        frameBox()->setValue(kMiddle);
        clickInto(place.widget, place.at);
        ASSERT_EQ(QApplication::focusWidget(), column);
        keyToFocus(Qt::Key_Down);
        EXPECT_EQ(frame(), kMiddle + 1);
        keyToFocus(Qt::Key_Up);
        keyToFocus(Qt::Key_Up);
        EXPECT_EQ(frame(), kMiddle - 1);
        keyToFocus(Qt::Key_Right);
        EXPECT_EQ(frame(), kMiddle - 1 + kStep);
    }

    // A scroll bar of the column in focus keeps its own keys.
    auto* area = qobject_cast<QAbstractScrollArea*>(window->ui()->scrollArea);
    ASSERT_TRUE(area);
    QScrollBar* bar = area->verticalScrollBar();
    QSignalSpy barSteps(bar, &QAbstractSlider::actionTriggered);
    bar->setFocus(Qt::MouseFocusReason);
    frameBox()->setValue(kMiddle);
    keyToFocus(Qt::Key_Down);
    EXPECT_EQ(frame(), kMiddle);
    ASSERT_EQ(barSteps.count(), 1);
    EXPECT_EQ(barSteps[0][0].toInt(), int(QAbstractSlider::SliderSingleStepAdd));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
