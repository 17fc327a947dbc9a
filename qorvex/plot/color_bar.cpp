/*
 * Holds one colour map and one pair of levels and pushes both together to the linked image items.
 * A left or right press opens the menu; the choice comes back through the colorMapPicked signal to
 * the bar's own handler, then through setColorMap() to the items. Items are held by QPointer, so
 * deleted ones drop out of later pushes. Exceptions are caught and logged in the event handlers
 * and the signal handler, because Qt does not support throwing through its event delivery.
 */
#include "qorvex/plot/color_bar.h"

#include "qorvex/plot/image_item.h"
#include "qorvex/plot/plot_options.h"
#include "qorvex/widgets/prompter.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qorvex::plot {

namespace {

struct MenuGroup {
    const char* title;
    QStringList maps;
};

// Each name listed here must be one that ColorMap::named() knows, or picking its entry throws.
const std::vector<MenuGroup>& menuGroups() {
    static const std::vector<MenuGroup> groups{
        {"Linear", {QStringLiteral("grey"), QStringLiteral("CET-L1")}},
        {"Rainbow", {QStringLiteral("turbo")}},
        {"Angiography", {QStringLiteral("angio")}},
    };
    return groups;
}

// Ties a menu action to its map name. Actions without this property, such as the sub-menu titles,
// are how pick() recognises that no map was meant.
constexpr const char* kMapProperty = "qorvexColorMap";

}  // namespace

ColorMapMenu::ColorMapMenu(QWidget* parent) : QMenu(parent) {
    for (const MenuGroup& g : menuGroups()) {
        QMenu* sub = addMenu(QString::fromLatin1(g.title));
        for (const QString& name : g.maps) sub->addAction(name)->setProperty(kMapProperty, name);
    }
}

QAction* ColorMapMenu::actionFor(const QString& mapName) const {
    for (QAction* top : actions())
        if (QMenu* sub = top->menu())
            for (QAction* a : sub->actions())
                if (a->property(kMapProperty).toString() == mapName) return a;
    return nullptr;
}

// A null action is accepted so that the result of a closed menu can be passed straight in. The map
// is built before the signal goes out, so a failure there notifies nobody.
bool ColorMapMenu::pick(QAction* action) {
    if (!action) return false;
    const QString name = action->property(kMapProperty).toString();
    if (name.isEmpty()) return false;
    emit colorMapPicked(ColorMap::named(name));
    return true;
}

ColorBar::ColorBar(ColorMapPtr map, QWidget* parent) : ColorBar(std::move(map), Options{}, parent) {}

// A null map is replaced by grey, so the painting and pushing code can use m_map without a check.
ColorBar::ColorBar(ColorMapPtr map, const Options& options, QWidget* parent)
    : QWidget(parent), m_map(map ? std::move(map) : ColorMap::named(QStringLiteral("grey"))), m_options(options),
      m_menu(new ColorMapMenu(this)) {
    // Connected first, so the bar holds the picked map before anyone else hears of it.
    connect(m_menu, &ColorMapMenu::colorMapPicked, this, [this](ColorMapPtr picked) {
        try {
            setColorMap(std::move(picked));
        } catch (const std::exception& e) {
            qCWarning(lcPlot) << "colour map not applied:" << e.what();
        }
    });
    // Goes through setLevels() so that the starting values are rounded and clipped like later
    // ones; no items are linked yet, hence no push.
    setLevels(options.values.low, options.values.high, false);
    setMinimumHeight(8);
}

void ColorBar::setColorMap(ColorMapPtr map) {
    if (!map) return;
    m_map = std::move(map);
    pushToItems();
    update();
}

void ColorBar::setLevels(double low, double high, bool updateItems) {
    // One non-finite value drops the whole call and keeps the old pair; a NaN would otherwise pass
    // through the clamp.
    if (!std::isfinite(low) || !std::isfinite(high)) return;
    auto fix = [this](double v) {
        // Rounding comes before clipping, so the limits win even if they are not multiples of the
        // step. With step 1 and limits 0 to 255, 12.6 becomes 13 and 300.2 becomes 255.
        if (m_options.rounding > 0.0) v = std::nearbyint(v / m_options.rounding) * m_options.rounding;
        return std::clamp(v, m_options.limits.low, m_options.limits.high);
    };
    m_levels = {fix(low), fix(high)};
    if (updateItems) pushToItems();
    update();
}

void ColorBar::setImageItem(ImageItem* item) { setImageItems(item ? std::vector<ImageItem*>{item} : std::vector<ImageItem*>{}); }

// Items dropped from the links are not reset; they keep the table and levels last pushed to them.
void ColorBar::setImageItems(const std::vector<ImageItem*>& items) {
    m_items.clear();
    for (ImageItem* item : items)
        if (item) m_items.emplace_back(item);
    pushToItems();
}

std::vector<ImageItem*> ColorBar::imageItems() const {
    std::vector<ImageItem*> out;
    for (const auto& p : m_items)
        if (p) out.push_back(p.data());
    return out;
}

void ColorBar::pushToItems() {
    // Computed once per push and shared by all items.
    const QVector<QRgb> table = m_map->colorTable(256);
    for (ImageItem* item : imageItems()) {
        item->setLookupTable(table);
        item->setLevels(m_levels);
    }
}

void ColorBar::hideAxis(const QString& name) {
    if (!m_hiddenAxes.contains(name)) m_hiddenAxes << name;
}

QSize ColorBar::sizeHint() const {
    return m_options.orientation == Qt::Horizontal ? QSize(200, 16) : QSize(16, 200);
}

void ColorBar::paintEvent(QPaintEvent*) {
    try {
        QPainter p(this);
        const QVector<QRgb> table = m_map->colorTable(256);
        QImage strip(256, 1, QImage::Format_ARGB32);
        for (int i = 0; i < 256; ++i) strip.setPixel(i, 0, table[i]);
        // Turns the strip counter-clockwise, which puts the low end at the bottom of a vertical
        // bar.
        if (m_options.orientation == Qt::Vertical) strip = strip.transformed(QTransform().rotate(-90));
        // Stretches the one-pixel-high strip over the whole widget, whatever its size.
        p.drawImage(rect(), strip);
    } catch (const std::exception& e) {
        qCWarning(lcPlot) << "colour bar not drawn:" << e.what();
    }
}

void ColorBar::mousePressEvent(QMouseEvent* event) {
    try {
        if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
        m_menu->pick(prompter().execMenu(m_menu, event->globalPosition().toPoint()));
    } catch (const std::exception& e) {
        qCWarning(lcPlot) << "colour map menu failed:" << e.what();
    }
}

}  // namespace qorvex::plot
