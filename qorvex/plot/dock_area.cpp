/*
 * Arranges docks as a tree of nested splitters whose direction alternates from level to level.
 * DockArea::addDock() inserts or moves a dock, collapse() then removes levels that have become
 * needless, and applyStretch() sets pane sizes from the docks' stretch values. A dock reports a
 * changed stretch by signal, and the area answers by sizing the whole tree again. A dock's style
 * sheet depends on whether its title is visible, so each change of title or style applies it anew.
 */
#include "qorvex/plot/dock_area.h"

#include "qorvex/core/errors.h"

#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

DockLabel::DockLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

Dock::Dock(const QString& title, bool hideTitle, bool closable, bool autoOrientation, QWidget* parent)
    : QWidget(parent),
      m_label(new DockLabel(title, this)),
      m_widgetArea(new QWidget(this)),
      m_mainLayout(new QVBoxLayout(this)),
      m_closable(closable),
      m_autoOrientation(autoOrientation) {
    setObjectName(title);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);
    m_mainLayout->addWidget(m_label);
    // The stretch of 1 gives all spare height to the content, while the label keeps the height it
    // needs.
    m_mainLayout->addWidget(m_widgetArea, 1);
    auto* areaLayout = new QVBoxLayout(m_widgetArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    if (hideTitle) hideTitleBar();
}

QString Dock::title() const { return m_label->text(); }

void Dock::addWidget(QWidget* widget) { m_widgetArea->layout()->addWidget(widget); }

void Dock::setStretch(int x, int y) {
    // Negative shares become 0. The signal follows even when nothing changed, and an area the dock
    // was added to then resizes its panes.
    m_stretchX = std::max(0, x);
    m_stretchY = std::max(0, y);
    emit stretchChanged();
}

void Dock::hideTitleBar() {
    m_titleVisible = false;
    m_label->hide();
    applyStyle();
}

void Dock::showTitleBar() {
    m_titleVisible = true;
    m_label->show();
    applyStyle();
}

void Dock::setHStyle(const QString& style) {
    m_hStyle = style;
    applyStyle();
}

void Dock::setVStyle(const QString& style) {
    m_vStyle = style;
    applyStyle();
}

void Dock::setNoTitleStyle(const QString& style) {
    m_noTitleStyle = style;
    applyStyle();
}

// The title is never turned upright (no automatic orientation), so the
// vertical style is kept but not used.
void Dock::applyStyle() { setStyleSheet(m_titleVisible ? m_hStyle : m_noTitleStyle); }

namespace {

QSplitter* newSplitter(Qt::Orientation o) {
    auto* s = new QSplitter(o);
    // Keeps the user from dragging a pane down to nothing.
    s->setChildrenCollapsible(false);
    return s;
}

Qt::Orientation orientationOf(DockArea::Position p) {
    return p == DockArea::Position::Left || p == DockArea::Position::Right ? Qt::Horizontal : Qt::Vertical;
}

bool placedBefore(DockArea::Position p) { return p == DockArea::Position::Left || p == DockArea::Position::Top; }

}  // namespace

DockArea::DockArea(QWidget* parent) : QWidget(parent), m_top(newSplitter(Qt::Horizontal)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_top);
}

DockArea::Position DockArea::positionFromText(const QString& text) {
    if (text == QLatin1String("left")) return Position::Left;
    if (text == QLatin1String("right")) return Position::Right;
    if (text == QLatin1String("top")) return Position::Top;
    if (text == QLatin1String("bottom")) return Position::Bottom;
    throw qorvex::ValueError(QStringLiteral("unknown dock position: %1").arg(text));
}

bool DockArea::containsDock(const Dock* dock) const { return dock && m_top->isAncestorOf(dock); }

void DockArea::addDock(Dock* dock, Position position, Dock* relativeTo) {
    // Placing a dock next to itself does nothing. A relativeTo that is not in this area counts as
    // none, so the dock goes to the area's edge.
    if (!dock || dock == relativeTo) return;
    // Must be read before the insertion, which gives the dock a new parent. It stays null for a
    // dock that is new to the area.
    auto* oldSplitter = containsDock(dock) ? qobject_cast<QSplitter*>(dock->parentWidget()) : nullptr;
    const Qt::Orientation o = orientationOf(position);
    const bool before = placedBefore(position);

    if (relativeTo && containsDock(relativeTo)) {
        auto* s = qobject_cast<QSplitter*>(relativeTo->parentWidget());
        // If relativeTo is the only pane apart from the dock being moved, the splitter can be
        // turned instead of nested. Moving B below A in A|B counts 2 - 1 = 1 and makes the
        // splitter vertical.
        if (s->orientation() != o && s->count() - (oldSplitter == s ? 1 : 0) <= 1) s->setOrientation(o);
        if (s->orientation() == o) {
            int idx = s->indexOf(relativeTo);
            // Taking the dock out shifts the later panes down by one. Moving A to the right of C
            // in A, B, C lowers C's index from 2 to 1, and inserting at 2 gives B, C, A.
            if (oldSplitter == s && s->indexOf(dock) < idx) --idx;
            s->insertWidget(before ? idx : idx + 1, dock);
        } else {
            const QList<int> sizes = s->sizes();
            // The direction differs, so an inner splitter takes relativeTo's place and holds both
            // docks. Placing C below B in A|B gives A|(B/C).
            auto* inner = newSplitter(o);
            s->insertWidget(s->indexOf(relativeTo), inner);
            inner->addWidget(relativeTo);
            inner->insertWidget(before ? 0 : 1, dock);
            s->setSizes(sizes);
        }
    } else {
        // Several panes in the other direction are wrapped as one, so that the new dock spans the
        // whole edge. Placing C at the bottom of A|B gives (A|B)/C.
        if (m_top->orientation() != o && m_top->count() - (oldSplitter == m_top ? 1 : 0) > 1) {
            auto* inner = newSplitter(m_top->orientation());
            while (m_top->count() > 0) {
                QWidget* w = m_top->widget(0);
                if (w == dock) {
                    // The moving dock must not end up in the wrapped group. Detaching it also
                    // lowers the pane count, which the loop needs to finish.
                    w->setParent(nullptr);
                    continue;
                }
                inner->addWidget(w);
            }
            m_top->addWidget(inner);
        }
        m_top->setOrientation(o);
        m_top->insertWidget(before ? 0 : m_top->count(), dock);
    }
    if (oldSplitter && oldSplitter != dock->parentWidget()) collapse(oldSplitter);
    // The parent is read again here, because collapsing the old splitter can also dissolve the one
    // the dock was just put into.
    collapse(qobject_cast<QSplitter*>(dock->parentWidget()));
    // A dock that is moved passes here again; the unique connection keeps it from being connected
    // twice.
    connect(dock, &Dock::stretchChanged, this, &DockArea::restretch, Qt::UniqueConnection);
    applyStretch(m_top);
}

void DockArea::restretch() { applyStretch(m_top); }

void DockArea::moveDock(Dock* dock, Position position, Dock* neighbour) { addDock(dock, position, neighbour); }

void DockArea::collapse(QSplitter* splitter) {
    if (!splitter) return;
    if (splitter == m_top) {
        // A top with one splitter pane takes over that pane's layout.
        if (m_top->count() == 1) {
            if (auto* only = qobject_cast<QSplitter*>(m_top->widget(0))) {
                m_top->setOrientation(only->orientation());
                while (only->count() > 0) m_top->addWidget(only->widget(0));
                // Deleted only once it is empty, since a splitter deletes the panes it still
                // holds.
                delete only;
            }
        }
        return;
    }
    auto* parent = qobject_cast<QSplitter*>(splitter->parentWidget());
    if (!parent) return;
    // A level is needless with at most one pane, or when it runs in its parent's direction:
    // A|(B|C) becomes A|B|C.
    const bool dissolve = splitter->count() <= 1 || splitter->orientation() == parent->orientation();
    if (!dissolve) return;
    // The panes go in at the splitter's own position, one after the other, so their order on
    // screen stays the same.
    int idx = parent->indexOf(splitter);
    while (splitter->count() > 0) parent->insertWidget(idx++, splitter->widget(0));
    delete splitter;
    // The parent has a different number of panes now and may be needless itself, so the check
    // moves up until a level stays or the top is reached.
    collapse(parent);
}

QSize DockArea::stretchOf(QWidget* pane) const {
    if (auto* dock = qobject_cast<Dock*>(pane)) return {dock->stretchX(), dock->stretchY()};
    auto* s = qobject_cast<QSplitter*>(pane);
    if (!s) return {10, 10};
    int along = 0, across = 0;
    for (int i = 0; i < s->count(); ++i) {
        const QSize st = stretchOf(s->widget(i));
        const bool h = s->orientation() == Qt::Horizontal;
        // Shares add up along the splitter, and the largest one counts across it. Docks of (10,
        // 10) and (20, 5) side by side give (30, 10).
        along += h ? st.width() : st.height();
        across = std::max(across, h ? st.height() : st.width());
    }
    return s->orientation() == Qt::Horizontal ? QSize(along, across) : QSize(across, along);
}

void DockArea::applyStretch(QSplitter* splitter) {
    QList<int> sizes;
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget* pane = splitter->widget(i);
        const QSize st = stretchOf(pane);
        const int factor = splitter->orientation() == Qt::Horizontal ? st.width() : st.height();
        splitter->setStretchFactor(i, factor);
        // The splitter scales these sizes to its real extent, so factors 10 and 30 give a quarter
        // and three quarters. A factor of 0 still gets 100, so the pane stays visible. Divider
        // positions dragged by the user are replaced.
        sizes << std::max(1, factor) * 100;
        if (auto* inner = qobject_cast<QSplitter*>(pane)) applyStretch(inner);
    }
    splitter->setSizes(sizes);
}
