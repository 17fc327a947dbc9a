// The view docks: moving the form's columns into a dock area, the one-time
// initial widths, the dock style and the B-frame layout and hide toggles.

#include "StrataPanel/ViewDocks.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "ui_StrataPanelForm.h"

#include "qorvex/core/guard.h"
#include "qorvex/plot/dock_area.h"

#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Unhooks `nested_layout` from `parent_layout` so it can be installed elsewhere. Only direct items
// of the parent are searched, by identity. A null parent, or one that does not hold the layout, is
// tolerated.
QLayout* takeLayout(QLayout* parent_layout, QLayout* nested_layout) {
    if (parent_layout) {
        for (int i = 0; i < parent_layout->count(); ++i) {
            QLayoutItem* item = parent_layout->itemAt(i);
            if (item && item->layout() == nested_layout) {
                // The taken item is the nested layout itself: ownership comes back to us.
                parent_layout->takeAt(i);
                break;
            }
        }
    }
    // Qt's addLayout refuses a layout that still has a parent, so the parent is cleared even when
    // the search above found nothing.
    if (nested_layout) nested_layout->setParent(nullptr);
    return nested_layout;
}

// `nested_layout` must not be null. setLayout moves the widgets managed by the layout into the new
// container, which has no parent yet, so the caller has to place it.
QWidget* wrapLayout(QLayout* parent_layout, QLayout* nested_layout) {
    auto* container = new QWidget;
    takeLayout(parent_layout, nested_layout);
    nested_layout->setContentsMargins(0, 0, 0, 0);
    nested_layout->setSpacing(0);
    container->setLayout(nested_layout);
    return container;
}

// The view gets stretch 1 and the toolbar none, so spare height goes to the view. Without a view
// the container holds the toolbar alone.
QWidget* wrapToolbarAndView(QLayout* parent_layout, QLayout* toolbar_layout, QWidget* view) {
    auto* container = new QWidget;
    auto* box = new QVBoxLayout(container);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(1);
    box->addLayout(takeLayout(parent_layout, toolbar_layout));
    if (view) {
        view->setParent(container);
        box->addWidget(view, 1);
    }
    return container;
}

// `button` must not be null here; setButtonIcon is the variant that checks. A missing icon leaves
// the button as it is.
void setIcon(QPushButton* button, const QString& name) {
    if (const auto icon = StrataPanel::getIcon(name)) button->setIcon(*icon);
}

void setButtonIcon(QPushButton* button, const QString& name, const QString& tip) {
    if (!button) return;
    setIcon(button, name);
    button->setToolTip(tip);
}

// isVisibleTo asks whether the dock itself is hidden, leaving out whether the panel around it is
// on screen. With plain isVisible, a call made while the panel is hidden would take a shown dock
// for a hidden one.
void toggleDock(Dock* dock, QPushButton* button) {
    if (!dock) return;
    const bool nowVisible = !dock->isVisibleTo(dock->parentWidget());
    dock->setVisible(nowVisible);
    if (auto icon = StrataPanel::getIcon(nowVisible ? QStringLiteral("expand") : QStringLiteral("collapse")))
        button->setIcon(*icon);
}

}  // namespace

// The share is truncated and the remainder goes to `rest`: for 1001, 350.35 becomes 350 and `rest`
// is 301. Both have a floor of 1, so a total of 1 gives {1, 1} and not 0 and a negative number.
DockWidthShares computeInitialDockShares(int total) {
    const int share = std::max(1, static_cast<int>(std::trunc(total * 0.35)));
    const int rest = std::max(1, total - 2 * share);
    return {share, rest};
}

// Set on the dock area, the sheet also reaches the labels and splitters nested inside it. The area
// and the splitter handles share one background, so the 4-pixel handles blend in.
QString buildDockAreaStyleSheet(bool dark) {
    const QString bg = dark ? QStringLiteral("#1E1E1E") : QStringLiteral("#F5F5F5");
    const QString labelBg = dark ? QStringLiteral("#2D2D2D") : QStringLiteral("#E0E0E0");
    const QString labelText = dark ? QStringLiteral("#BBBBBB") : QStringLiteral("#212121");
    const QString labelBorder = dark ? QStringLiteral("#555555") : QStringLiteral("#BDBDBD");
    const QString hoverBg = dark ? QStringLiteral("#3C3F41") : QStringLiteral("#BDBDBD");
    const QString hoverText = dark ? QStringLiteral("#FFFFFF") : QStringLiteral("#000000");
    return QStringLiteral("\n            DockArea {\n                background: ") + bg +
           QStringLiteral(";\n                border: none;\n            }\n            DockLabel {\n"
                          "                background-color: ") +
           labelBg + QStringLiteral(";\n                color: ") + labelText +
           QStringLiteral(";\n                font-size: 11px;\n                font-weight: bold;\n"
                          "                padding: 3px 6px;\n                border: none;\n"
                          "                border-bottom: 1px solid ") +
           labelBorder +
           QStringLiteral(";\n            }\n            DockLabel:hover {\n                background-color: ") +
           hoverBg + QStringLiteral(";\n                color: ") + hoverText +
           QStringLiteral(";\n            }\n            QSplitter::handle {\n                background: ") + bg +
           QStringLiteral(";\n            }\n            QSplitter::handle:horizontal {\n                width: 4px;\n"
                          "            }\n            QSplitter::handle:vertical {\n                height: 4px;\n"
                          "            }\n            ");
}

// The members are QPointers, so these accessors return null once Qt has deleted the object.
DockArea* ViewDocks::area() const { return view_dock_area; }
Dock* ViewDocks::bframeA() const { return dock_bframe_a; }
Dock* ViewDocks::bframeB() const { return dock_bframe_b; }
Dock* ViewDocks::enface() const { return dock_enface; }
Dock* ViewDocks::view3d() const { return dock_3d; }

ViewDocks::ViewDocks(Ui_StrataPanel& u, QWidget* enfaceView, QWidget* view3d, bool dark, QObject* parent)
    : QObject(parent), m_layoutButton(u.pushButton_layoutdirection), m_hideLeft(u.pushButton_hide_left),
      m_hideRight(u.pushButton_hide_right) {
    // The four panes are taken out of their columns before the top layout is emptied below. A
    // layout still nested in a column would be deleted together with it.
    QWidget* bframeA = wrapLayout(u.horizontalLayout_3, u.verticalLayout);
    QWidget* bframeB = wrapLayout(u.horizontalLayout_3, u.verticalLayout_2);
    QWidget* enface = wrapToolbarAndView(u.verticalLayout_3, u.horizontalLayout_31, enfaceView);
    QWidget* pane3d = wrapToolbarAndView(u.verticalLayout_3, u.horizontalLayout_32, view3d);

    // Empty the form's top layout; the two emptied column layouts go with it.
    while (u.horizontalLayout->count() > 0) {
        // Taking an item moves the rest up, so index 0 is the next one until the count reaches 0.
        QLayoutItem* item = u.horizontalLayout->takeAt(0);
        if (item->widget()) item->widget()->setParent(nullptr);
        delete item;  // deletes an emptied column layout along with its item
    }
    // Both column layouts were deleted by the loop, so the form's pointers are cleared rather than
    // left dangling.
    u.horizontalLayout_3 = nullptr;
    u.verticalLayout_3 = nullptr;

    view_dock_area = new DockArea;
    view_dock_area->setObjectName(QStringLiteral("strataDockArea"));
    dock_bframe_a = new Dock(QStringLiteral("B-Frame A"), true, false, false);
    dock_bframe_b = new Dock(QStringLiteral("B-Frame B"), true, false, false);
    dock_enface = new Dock(QStringLiteral("Enface"), true, false, false);
    dock_3d = new Dock(QStringLiteral("3D Viewer"), true, false, false);
    _bframe_docks_vertical = false;
    _initial_dock_widths_applied = false;
    dock_bframe_a->addWidget(bframeA);
    dock_bframe_b->addWidget(bframeB);
    dock_enface->addWidget(enface);
    dock_3d->addWidget(pane3d);

    u.horizontalLayout_33->setContentsMargins(0, 0, 0, 0);
    u.horizontalLayout_36->setContentsMargins(0, 0, 0, 0);
    for (QLayout* l : {static_cast<QLayout*>(u.verticalLayout), static_cast<QLayout*>(u.verticalLayout_2)}) {
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
    }

    // B names A as its neighbour and the 3-D dock names the en-face dock, so the docks referred to
    // go in first. _apply_initial_dock_widths relies on this grouping: A and B, and a column
    // holding en-face and 3-D.
    view_dock_area->addDock(dock_bframe_a, DockArea::Position::Left);
    view_dock_area->addDock(dock_bframe_b, DockArea::Position::Right, dock_bframe_a);
    view_dock_area->addDock(dock_enface, DockArea::Position::Right);
    view_dock_area->addDock(dock_3d, DockArea::Position::Bottom, dock_enface);
    // The first numbers, 35, 35 and 30, match the 0.35 share per B-frame and the remainder in
    // computeInitialDockShares.
    dock_bframe_a->setStretch(35, 50);
    dock_bframe_b->setStretch(35, 50);
    dock_enface->setStretch(30, 50);
    dock_3d->setStretch(30, 50);

    u.horizontalLayout->addWidget(view_dock_area);
    // The style comes after the docks are made, because _apply_view_dock_style skips null docks.
    _apply_view_dock_style(dark);
    // The widths need the area's real width, which it does not have until it has been laid out,
    // hence the delay. With `this` as context, the timer does not fire into a destroyed object.
    QTimer::singleShot(150, this, qorvex::Guard(lcStrataPanel, "_apply_initial_dock_widths").slot([this] { _apply_initial_dock_widths(); }));

    // `slot` is captured by value in the inner lambda because the connection outlives this
    // constructor.
    const auto clicked = [this](QPushButton* button, const char* name, void (ViewDocks::*slot)()) {
        connect(button, &QPushButton::clicked, this, qorvex::Guard(lcStrataPanel, name).slot([this, slot] { (this->*slot)(); }));
    };
    setIcon(u.pushButton_layoutdirection, QStringLiteral("hlayout"));
    clicked(u.pushButton_layoutdirection, "onChangeBframeLayout", &ViewDocks::onChangeBframeLayout);
    u.pushButton_layoutdirection->hide();
    setIcon(u.pushButton_hide_right, QStringLiteral("expand"));
    clicked(u.pushButton_hide_right, "onHideRight", &ViewDocks::onHideRight);
    setIcon(u.pushButton_hide_left, QStringLiteral("expand"));
    clicked(u.pushButton_hide_left, "onHideLeft", &ViewDocks::onHideLeft);
}

// Recognises each splitter by the docks its panes contain, since A, B and the column may share one
// splitter or be nested in two. The flag is set only after something was sized, so an early call
// can be repeated, while a call after success leaves the user's own widths alone.
void ViewDocks::_apply_initial_dock_widths() {
    if (_initial_dock_widths_applied || !view_dock_area) return;
    const int total = view_dock_area->width();
    // A width of 0 or 1 means there is nothing to divide yet; the flag stays false so that a later
    // call can still do the work.
    if (total <= 1) return;
    const auto [share, rest] = computeInitialDockShares(total);

    // isAncestorOf does not count the widget itself, so a pane that is the dock needs the equality
    // test.
    auto contains = [](QWidget* pane, QWidget* dock) {
        if (!pane || !dock) return false;
        return pane == dock || pane->isAncestorOf(dock);
    };
    auto holdsColumn = [&](QWidget* pane) { return contains(pane, dock_enface) || contains(pane, dock_3d); };

    bool pairSized = false;
    bool columnSized = false;
    // findChildren searches recursively and so reaches nested splitters too. Vertical ones are
    // skipped, as only widths are set here.
    for (QSplitter* splitter : view_dock_area->findChildren<QSplitter*>()) {
        if (splitter->orientation() != Qt::Horizontal || splitter->count() < 2) continue;
        bool a = false, b = false, r = false;
        for (int i = 0; i < splitter->count(); ++i) {
            QWidget* pane = splitter->widget(i);
            a = a || contains(pane, dock_bframe_a);
            b = b || contains(pane, dock_bframe_b);
            r = r || holdsColumn(pane);
        }
        // All three sit side by side; for a width of 1001 the sizes are 350, 350 and 301, in pane
        // order A, B, column.
        if (a && b && r && splitter->count() >= 3) {
            splitter->setSizes({share, share, rest});
            pairSized = columnSized = true;
        } else if (r && (a || b) && splitter->count() == 2) {
            // The column may be on either side of the B-frames, and setSizes goes by pane order.
            // For 1001 the sizes are {301, 700} or {700, 301}.
            if (holdsColumn(splitter->widget(0)))
                splitter->setSizes({rest, 2 * share});
            else
                splitter->setSizes({2 * share, rest});
            columnSized = true;
        } else if (a && b && !r && splitter->count() == 2) {
            // This is the inner splitter of A and B. QSplitter scales the sizes to the space it
            // has, so equal values halve it whatever its width.
            splitter->setSizes({share, share});
            pairSized = true;
        }
    }
    if (pairSized || columnSized) _initial_dock_widths_applied = true;
}

// Only the area's sheet depends on `dark`; the docks get the same kDockStyle in both themes.
// Calling this again therefore switches the theme.
void ViewDocks::_apply_view_dock_style(bool dark) {
    if (!view_dock_area) return;
    view_dock_area->setStyleSheet(buildDockAreaStyleSheet(dark));
    for (Dock* dock : {dock_bframe_a.data(), dock_bframe_b.data(), dock_enface.data(), dock_3d.data()}) {
        if (!dock) continue;
        dock->setHStyle(kDockStyle);
        dock->setVStyle(kDockStyle);
        dock->setNoTitleStyle(kDockStyle);
        dock->widgetArea()->setStyleSheet(kDockStyle);
        // A layout's own margins and spacing are not covered by the style sheet's margin and
        // padding, so they are cleared separately.
        if (QLayout* main = dock->mainLayout()) {
            main->setContentsMargins(0, 0, 0, 0);
            main->setSpacing(0);
        }
        if (QLayout* area = dock->widgetArea()->layout()) {
            area->setContentsMargins(0, 0, 0, 0);
            area->setSpacing(0);
        }
    }
}

void ViewDocks::onHideLeft() { toggleDock(dock_bframe_a, m_hideLeft); }

void ViewDocks::onHideRight() { toggleDock(dock_bframe_b, m_hideRight); }

// Only B moves; A stays as the reference. The flag holds the current arrangement, and the icon
// shows that arrangement while the tooltip names the one the next click gives.
void ViewDocks::onChangeBframeLayout() {
    if (!view_dock_area || !dock_bframe_a || !dock_bframe_b) return;
    if (_bframe_docks_vertical) {
        view_dock_area->moveDock(dock_bframe_b, DockArea::Position::Right, dock_bframe_a);
        _bframe_docks_vertical = false;
        setButtonIcon(m_layoutButton, QStringLiteral("hlayout"),
                      QStringLiteral("Change to Vertical Layout"));
    } else {
        view_dock_area->moveDock(dock_bframe_b, DockArea::Position::Bottom, dock_bframe_a);
        _bframe_docks_vertical = true;
        setButtonIcon(m_layoutButton, QStringLiteral("vlayout"),
                      QStringLiteral("Change to Horizontal Layout"));
    }
}
