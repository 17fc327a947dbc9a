// The pieces of the panel's 2-D views.

#include "StrataPanel/PlotParts.h"

#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/plot_view.h"

#include <QHBoxLayout>
#include <QPointer>

using qorvex::plot::ColorBar;

// The layout makes the bar a child of the holder, so deleting the holder deletes the bar too. The
// holder itself starts without a parent; the caller has to place or delete it.
QWidget* strata_panel::makeBarHolder(ColorBar* bar, int maxWidth) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    holder->setMaximumHeight(22);
    if (maxWidth > 0) holder->setMaximumWidth(maxWidth);
    return holder;
}

// The bar is returned without a parent; makeBarHolder gives it one.
ColorBar* strata_panel::makeBar(qorvex::plot::ColorMapPtr map) {
    ColorBar::Options options;
    options.values = {0.0, 255.0};
    options.limits = {0.0, 255.0};
    options.rounding = 1.0;
    options.interactive = false;
    options.orientation = Qt::Horizontal;
    auto* bar = new ColorBar(std::move(map), options);
    bar->hideAxis(QStringLiteral("bottom"));
    return bar;
}

// Also parentless, so ownership rests with the caller until a layout or parent takes the view.
qorvex::plot::PlotView* strata_panel::makeView() {
    auto* view = new qorvex::plot::PlotView;
    view->setContentsMargins(0, 0, 0, 0);
    return view;
}

void strata_panel::shapePlot(qorvex::plot::PlotItem* plot) {
    plot->setAspectLocked(true);
    plot->invertY(true);
    plot->hideAxis(QStringLiteral("left"));
    plot->hideAxis(QStringLiteral("bottom"));
}

// The callable looks the image up at each call, so it follows later image changes. It holds the
// item through a QPointer, which turns null when the item is deleted; a call after that returns a
// null array.
std::function<qorvex::ArrayPtr()> strata_panel::imageOf(qorvex::plot::ImageItem* item) {
    return [item = QPointer<qorvex::plot::ImageItem>(item)]() -> qorvex::ArrayPtr { return item ? item->image() : nullptr; };
}

// The two themes swap the same background and text colours; the selected entry's blue is shared.
QString colorMapMenuStyleSheet(bool dark) {
    return dark ? QStringLiteral("QMenu {background-color: rgb(37, 37, 38); color: rgb(240, 240, 240);} "
                                 "QMenu::item:selected {background-color: rgb(0, 120, 212);}")
                : QStringLiteral("QMenu {background-color: rgb(240, 240, 240); color: rgb(37, 37, 38);} "
                                 "QMenu::item:selected {background-color: rgb(0, 120, 212);}");
}
