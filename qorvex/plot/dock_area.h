#pragma once
// A dock area: docks laid out in nested splitters.
//
// Every pane of a splitter is a Dock or another splitter holding docks; a
// splitter never holds a single pane except the area's top one. Hiding a
// dock gives its space to the other panes of its splitter. The classes are
// outside any namespace so that style sheets select them by the plain names
// DockArea, Dock and DockLabel.

#include <QLabel>
#include <QPointer>
#include <QWidget>

class QSplitter;
class QVBoxLayout;

class DockLabel : public QLabel {
    Q_OBJECT
public:
    explicit DockLabel(const QString& text, QWidget* parent = nullptr);
};

class Dock : public QWidget {
    Q_OBJECT
public:
    explicit Dock(const QString& title, bool hideTitle = true, bool closable = false, bool autoOrientation = false,
                  QWidget* parent = nullptr);

    QString title() const;
    void addWidget(QWidget* widget);
    // Share of the space along a horizontal / vertical splitter.
    void setStretch(int x, int y);
    int stretchX() const { return m_stretchX; }
    int stretchY() const { return m_stretchY; }

    void hideTitleBar();
    void showTitleBar();
    bool titleBarVisible() const { return m_titleVisible; }
    DockLabel* label() const { return m_label; }
    bool closable() const { return m_closable; }
    bool autoOrientation() const { return m_autoOrientation; }

    // The style sheets the dock gives itself with a horizontal title, a
    // vertical title, and no title.
    void setHStyle(const QString& style);
    void setVStyle(const QString& style);
    void setNoTitleStyle(const QString& style);

    QWidget* widgetArea() const { return m_widgetArea; }
    QVBoxLayout* mainLayout() const { return m_mainLayout; }

signals:
    void stretchChanged();

private:
    void applyStyle();

    DockLabel* m_label;
    QWidget* m_widgetArea;
    QVBoxLayout* m_mainLayout;
    QString m_hStyle, m_vStyle, m_noTitleStyle;
    int m_stretchX = 10;
    int m_stretchY = 10;
    bool m_titleVisible = true;
    bool m_closable;
    bool m_autoOrientation;
};

class DockArea : public QWidget {
    Q_OBJECT
public:
    enum class Position { Left, Right, Top, Bottom };

    explicit DockArea(QWidget* parent = nullptr);

    // Places `dock` at `position`: next to `relativeTo` when given, otherwise
    // at that edge of the whole area. A dock already in the area is moved.
    void addDock(Dock* dock, Position position = Position::Bottom, Dock* relativeTo = nullptr);
    void moveDock(Dock* dock, Position position, Dock* neighbour);
    // "left", "right", "top", "bottom"; throws ValueError for other texts.
    static Position positionFromText(const QString& text);

    QSplitter* topSplitter() const { return m_top; }
    bool containsDock(const Dock* dock) const;

private:
    void restretch();
    void collapse(QSplitter* splitter);
    void applyStretch(QSplitter* splitter);
    QSize stretchOf(QWidget* pane) const;

    QSplitter* m_top = nullptr;
};
