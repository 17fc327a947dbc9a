#pragma once
// The host theme ("dark" or any other id, which counts as light) on a whole
// tool window: one palette for the window and everything in it, and for the
// dialogs, message boxes and menus it opens.

#include <QPalette>
#include <QString>
#include <QStyle>

class QAbstractButton;
class QWidget;

namespace strataview {

// The palette of theme `themeId`: dark for "dark", light for any other id.
QPalette themePalette(const QString& themeId);

// Gives `window` the palette of `themeId`, and every window opened later
// with a parent inside it (dialogs, message boxes, menus). Calling it again
// switches the theme for what opens from then on.
void applyWindowTheme(QWidget* window, const QString& themeId);

// Shows the standard icon `which` of the button's style in the button's text
// colour, drawn again on every palette change: the icon reads on the
// button's background in either theme.
void showStandardIconInTextColour(QAbstractButton* button, QStyle::StandardPixmap which);

}  // namespace strataview
