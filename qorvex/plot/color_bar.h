#pragma once
// A colour bar: shows a colour map between two levels, offers a menu of
// named maps, and pushes its map and levels to the image items linked to it.

#include "qorvex/plot/colormap.h"
#include "qorvex/plot/image_mapping.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace qorvex::plot {

class ImageItem;

// The named maps in sub-menus. pick() emits colorMapPicked with a new map
// object each time, also for the map already shown.
class ColorMapMenu : public QMenu {
    Q_OBJECT
public:
    explicit ColorMapMenu(QWidget* parent = nullptr);
    QAction* actionFor(const QString& mapName) const;  // null when not listed
    // Emits colorMapPicked for a map action; false for other actions.
    bool pick(QAction* action);

signals:
    void colorMapPicked(qorvex::plot::ColorMapPtr map);
};

class ColorBar : public QWidget {
    Q_OBJECT
public:
    struct Options {
        Levels values{0.0, 255.0};
        Levels limits{0.0, 255.0};
        double rounding = 1.0;
        bool interactive = false;
        Qt::Orientation orientation = Qt::Horizontal;
    };

    explicit ColorBar(ColorMapPtr map, QWidget* parent = nullptr);
    ColorBar(ColorMapPtr map, const Options& options, QWidget* parent = nullptr);

    void setColorMap(ColorMapPtr map);  // null keeps the current map
    ColorMapPtr colorMap() const { return m_map; }

    // Rounded to the rounding step and clipped to the limits; pushed to the
    // linked items unless `update` is false.
    void setLevels(double low, double high, bool update = true);
    Levels levels() const { return m_levels; }

    // Links the items (replacing earlier links) and pushes map and levels now.
    void setImageItem(ImageItem* item);
    void setImageItems(const std::vector<ImageItem*>& items);
    std::vector<ImageItem*> imageItems() const;

    // The bar draws no axes; the names are remembered.
    void hideAxis(const QString& name);
    ColorMapMenu* colorMapMenu() const { return m_menu; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void pushToItems();

    ColorMapPtr m_map;
    Options m_options;
    Levels m_levels;
    std::vector<QPointer<ImageItem>> m_items;
    ColorMapMenu* m_menu;
    QStringList m_hiddenAxes;
};

}  // namespace qorvex::plot
