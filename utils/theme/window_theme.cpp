#include "utils/theme/window_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QWidget>

namespace strataview {

namespace {

struct RoleColours {
    QPalette::ColorRole role;
    QColor dark, light;
};

// Text on its background keeps a contrast well above 7:1 in both themes.
const RoleColours kRoles[] = {
    {QPalette::Window, QColor(0x32, 0x32, 0x32), QColor(0xef, 0xef, 0xef)},
    {QPalette::WindowText, QColor(0xdc, 0xdc, 0xdc), QColor(0x1e, 0x1e, 0x1e)},
    {QPalette::Base, QColor(0x1e, 0x1e, 0x1e), QColor(0xff, 0xff, 0xff)},
    {QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a), QColor(0xf5, 0xf5, 0xf5)},
    {QPalette::ToolTipBase, QColor(0x2b, 0x2b, 0x2b), QColor(0xff, 0xff, 0xdc)},
    {QPalette::ToolTipText, QColor(0xdc, 0xdc, 0xdc), QColor(0x1e, 0x1e, 0x1e)},
    {QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x8c), QColor(0x80, 0x80, 0x80)},
    {QPalette::Text, QColor(0xdc, 0xdc, 0xdc), QColor(0x1e, 0x1e, 0x1e)},
    {QPalette::Button, QColor(0x3c, 0x3c, 0x3c), QColor(0xe4, 0xe4, 0xe4)},
    {QPalette::ButtonText, QColor(0xdc, 0xdc, 0xdc), QColor(0x1e, 0x1e, 0x1e)},
    {QPalette::BrightText, QColor(0xff, 0x60, 0x60), QColor(0xd0, 0x00, 0x00)},
    {QPalette::Light, QColor(0x50, 0x50, 0x50), QColor(0xff, 0xff, 0xff)},
    {QPalette::Midlight, QColor(0x46, 0x46, 0x46), QColor(0xf4, 0xf4, 0xf4)},
    {QPalette::Mid, QColor(0x28, 0x28, 0x28), QColor(0xb8, 0xb8, 0xb8)},
    {QPalette::Dark, QColor(0x1a, 0x1a, 0x1a), QColor(0x9f, 0x9f, 0x9f)},
    {QPalette::Shadow, QColor(0x10, 0x10, 0x10), QColor(0x76, 0x76, 0x76)},
    {QPalette::Highlight, QColor(0x2f, 0x65, 0xca), QColor(0x30, 0x8c, 0xc6)},
    {QPalette::HighlightedText, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff)},
    {QPalette::Link, QColor(0x5a, 0xa0, 0xff), QColor(0x00, 0x55, 0xcc)},
    {QPalette::LinkVisited, QColor(0xb4, 0x8c, 0xff), QColor(0x80, 0x3c, 0xb4)},
};

// Greyed-out text of disabled controls.
const QColor kDisabledDark(0x80, 0x80, 0x80);
const QColor kDisabledLight(0x9a, 0x9a, 0x9a);

bool isInside(const QWidget* widget, const QWidget* window) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == window) return true;
    return false;
}

// Gives `widget` the palette where it would not inherit it: a window (a
// dialog, a menu) does not take its parent's palette, nor does a widget
// under a style sheet (its style sheet's polish starts from the application
// palette). The latter is polished again over the new palette, so that the
// colours its style sheet sets stay.
void themeWidget(QWidget* widget, const QPalette& palette) {
    if (widget->testAttribute(Qt::WA_StyleSheet)) {
        QStyle* style = widget->style();
        style->unpolish(widget);
        widget->setPalette(palette);
        style->polish(widget);
    } else if (widget->isWindow()) {
        widget->setPalette(palette);
    }
}

void themeTree(QWidget* root, const QPalette& palette) {
    themeWidget(root, palette);
    for (QWidget* child : root->findChildren<QWidget*>()) themeWidget(child, palette);
}

// Themes what the tool window gains later: widgets as they are first
// polished, and widgets moved into it with their children.
class ThemeKeeper final : public QObject {
public:
    explicit ThemeKeeper(QWidget* window) : QObject(window), m_window(window) { qApp->installEventFilter(this); }

    void setPalette(const QPalette& palette) { m_palette = palette; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // A tooltip shown again for another widget has its style sheet reset.
        if ((event->type() == QEvent::Show || event->type() == QEvent::StyleChange) &&
            widget->windowType() == Qt::ToolTip && isInside(widget, m_window)) {
            themeToolTip(widget);
            return false;
        }
        if (event->type() == QEvent::Show && widget->windowType() == Qt::Popup && isInside(widget, m_window)) {
            themePopup(widget);
            return false;
        }
        if (event->type() != QEvent::Polish && event->type() != QEvent::ParentChange) return false;
        if (widget == m_window || !isInside(widget, m_window)) return false;
        if (event->type() == QEvent::Polish) themeWidget(widget, m_palette);
        else themeTree(widget, m_palette);
        return false;
    }

private:
    // A tooltip takes the style sheets of the widget it tells about (a
    // border rule for every widget inside a button, say), which paint it
    // over its palette: its own rule, in the theme's tooltip colours, comes
    // before them. The tip was sized before its border was drawn: it grows
    // to hold its text inside the border.
    void themeToolTip(QWidget* tip) const {
        const QString sheet = QStringLiteral("QToolTip { color: %1; background-color: %2; border: 1px solid %3; }")
                                  .arg(m_palette.color(QPalette::ToolTipText).name(),
                                       m_palette.color(QPalette::ToolTipBase).name(),
                                       m_palette.color(QPalette::Mid).name());
        if (tip->styleSheet() != sheet) tip->setStyleSheet(sheet);
        tip->resize(tip->size().expandedTo(tip->sizeHint()));
    }

    // A combo box's list takes a menu's palette (the application's) whenever
    // the box's palette changes, and draws its items in the colours its view
    // sets itself: the popup and what it holds get the theme's palette again
    // as it is shown.
    void themePopup(QWidget* popup) const {
        themeWidget(popup, m_palette);
        for (QWidget* child : popup->findChildren<QWidget*>())
            if (!child->testAttribute(Qt::WA_StyleSheet)) child->setPalette(m_palette);
    }

    QWidget* m_window;
    QPalette m_palette;
};

// The shape of an icon (its alpha) filled with one colour, at each of its sizes.
QIcon tinted(const QIcon& icon, const QColor& colour) {
    QIcon out;
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) sizes = {QSize(16, 16)};
    for (const QSize& size : sizes) {
        QPixmap pixmap = icon.pixmap(size);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        out.addPixmap(pixmap);
    }
    return out;
}

// Keeps a button's standard icon in the button's text colour.
class IconTint final : public QObject {
public:
    IconTint(QAbstractButton* button, QStyle::StandardPixmap which) : QObject(button), m_button(button), m_which(which) {
        button->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) apply();
        return false;
    }

private:
    void apply() {
        m_button->setIcon(tinted(m_button->style()->standardIcon(m_which, nullptr, m_button),
                                 m_button->palette().color(QPalette::ButtonText)));
    }

    QAbstractButton* m_button;
    QStyle::StandardPixmap m_which;
};

}  // namespace

void showStandardIconInTextColour(QAbstractButton* button, QStyle::StandardPixmap which) {
    new IconTint(button, which);
}

QPalette themePalette(const QString& themeId) {
    const bool dark = themeId == QLatin1String("dark");
    QPalette palette;
    for (const RoleColours& r : kRoles) palette.setColor(r.role, dark ? r.dark : r.light);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dark ? kDisabledDark : kDisabledLight);
    return palette;
}

void applyWindowTheme(QWidget* window, const QString& themeId) {
    const QPalette palette = themePalette(themeId);
    ThemeKeeper* keeper = nullptr;
    for (QObject* child : window->children())
        if (auto* k = dynamic_cast<ThemeKeeper*>(child)) keeper = k;
    if (!keeper) keeper = new ThemeKeeper(window);
    keeper->setPalette(palette);
    themeTree(window, palette);
}

}  // namespace strataview
