#pragma once
// The dock area of the panel's four views: the form's columns moved into
// docks (B-frame A, B-frame B, en-face, 3-D), their one-time initial widths,
// their style, and the B-frame layout and hide toggles.

#include <QObject>
#include <QPointer>
#include <QString>

class Dock;
class DockArea;
class QLayout;
class QPushButton;
class QWidget;
class Ui_StrataPanel;

// Splitter sizes of the initial dock widths for a dock area `total` pixels
// wide: each B-frame gets `share`, the en-face/3-D column `rest`.
struct DockWidthShares {
    int share;
    int rest;
};
DockWidthShares computeInitialDockShares(int total);

// The dock area's style sheet for the dark theme or the light one.
QString buildDockAreaStyleSheet(bool dark);
inline const QString kDockStyle =
    QStringLiteral("Dock > QWidget { border: none; border-radius: 0px; margin: 0px; padding: 0px; }");

class ViewDocks : public QObject {
    Q_OBJECT
public:
    // Moves the form's view columns, with `enfaceView` and `view3d` (may be
    // null) under their toolbars, into docks in the form's top layout, and
    // connects the layout and hide buttons.
    ViewDocks(Ui_StrataPanel& form, QWidget* enfaceView, QWidget* view3d, bool dark, QObject* parent);

    DockArea* area() const;
    Dock* bframeA() const;
    Dock* bframeB() const;
    Dock* enface() const;
    Dock* view3d() const;

    bool _bframe_docks_vertical = false;
    bool _initial_dock_widths_applied = false;

    void _apply_initial_dock_widths();
    void _apply_view_dock_style(bool dark);

public slots:
    void onChangeBframeLayout();
    void onHideLeft();
    void onHideRight();

private:
    QPointer<QPushButton> m_layoutButton, m_hideLeft, m_hideRight;
    QPointer<DockArea> view_dock_area;
    QPointer<Dock> dock_bframe_a, dock_bframe_b, dock_enface, dock_3d;
};
