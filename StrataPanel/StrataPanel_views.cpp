// The views of the panel: three colour bars in the toolbars, the two B-frame
// plots and the en-face plot with their image items, the workspace images,
// and the 3-D view (StrataPanel_vtk.cpp).

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "qorvex/core/guard.h"
#include "ui_StrataPanelForm.h"

#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"

#include <QHBoxLayout>
#include <QSizePolicy>

using qorvex::plot::ColorBar;
using qorvex::plot::ImageItem;
using qorvex::plot::PlotView;

namespace {

// Adding the bar to the layout makes the holder its parent, so the bar lives as long as the
// holder. A maxWidth of 0 or less leaves the width uncapped, while the height is capped at 22
// pixels in either case. The caller still has to place the holder in a toolbar layout.
QWidget* makeBarHolder(ColorBar* bar, int maxWidth) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    holder->setMaximumHeight(22);
    if (maxWidth > 0) holder->setMaximumWidth(maxWidth);
    return holder;
}

// The values start at the full span of their limits, 0 to 255, and move in whole steps. The bar
// comes back without a parent; makeBarHolder gives it one.
ColorBar* makeBar(qorvex::plot::ColorMapPtr map) {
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

PlotView* makeView() {
    auto* view = new PlotView;
    view->setContentsMargins(0, 0, 0, 0);
    return view;
}

// A template because it serves two plot classes, the curve editor of the B-frames and the
// indicator plot of the en-face view. The locked aspect keeps images from being stretched when the
// panel is resized, and the inverted y axis runs down the screen.
template <class Plot>
void shapePlot(Plot* plot) {
    plot->setAspectLocked(true);
    plot->invertY(true);
    plot->hideAxis(QStringLiteral("left"));
    plot->hideAxis(QStringLiteral("bottom"));
}

// Returns a function that looks up the image when it is called, so a registered workspace image
// follows later changes of the item. The QPointer makes it return null once the item has been
// deleted.
auto imageOf(ImageItem* item) {
    return [item = QPointer<ImageItem>(item)]() -> qorvex::ArrayPtr { return item ? item->image() : nullptr; };
}

}  // namespace

// Used both when the bars are made and on each theme change, so the two paths give the same look.
// The sheets swap background and text colour and share the selection colour.
QString colorMapMenuStyleSheet(bool dark) {
    return dark ? QStringLiteral("QMenu {background-color: rgb(37, 37, 38); color: rgb(240, 240, 240);} "
                                 "QMenu::item:selected {background-color: rgb(0, 120, 212);}")
                : QStringLiteral("QMenu {background-color: rgb(240, 240, 240); color: rgb(37, 37, 38);} "
                                 "QMenu::item:selected {background-color: rgb(0, 120, 212);}");
}

// Makes the three bars first, then the plots with their image items, and ties each bar to its
// images as soon as those exist. The forms must be set up before this runs, because the widgets go
// straight into their layouts.
void StrataPanel::setupViews() {
    auto& u = *ui;
    // Read once for the first styling; later theme changes restyle the menus in _on_theme_changed.
    const bool dark = theme == QLatin1String("dark");
    // Shared by the three bars. The handler is told which bar was used, and the QPointer lets it
    // do nothing if that bar has been deleted meanwhile.
    auto connectMenu = [this, dark](ColorBar* bar) {
        connect(bar->colorMapMenu(), &qorvex::plot::ColorMapMenu::colorMapPicked, this,
                [this, bar = QPointer<ColorBar>(bar)] {
                    qorvex::Guard(lcStrataPanel, "onColormap_changed").run([&] {
                        if (bar) onColormap_changed(bar);
                    });
                });
        bar->colorMapMenu()->setStyleSheet(colorMapMenuStyleSheet(dark));
    };

    // B-frame A colour bar (the OCTA overlay's map).
    bframeA_cmpbar = makeBar(qorvex::host::angio_colormap());
    // One policy for both B-frame bars. Retaining the size when hidden keeps the bar's space
    // reserved, so the other toolbar widgets do not move when it is hidden or shown.
    QSizePolicy bframePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    bframePolicy.setHorizontalStretch(1);
    bframePolicy.setRetainSizeWhenHidden(true);
    bframeA_cmpbar->setSizePolicy(bframePolicy);
    connectMenu(bframeA_cmpbar);
    gr_wid_bf_a = makeBarHolder(bframeA_cmpbar, 3000);
    u.horizontalLayout_33->insertWidget(3, gr_wid_bf_a, 1);

    // B-frame B colour bar (the OCT map of both B-frame views).
    bframeB_cmpbar = makeBar(qorvex::plot::ColorMap::named(QStringLiteral("CET-L1")));
    bframeB_cmpbar->setSizePolicy(bframePolicy);
    connectMenu(bframeB_cmpbar);
    gr_wid_bf_b = makeBarHolder(bframeB_cmpbar, 3000);
    u.horizontalLayout_36->insertWidget(2, gr_wid_bf_b, 1);

    // En-face colour bar.
    enfaceA_cmpbar = makeBar(strata_panel::ENFACE_MODE_CMAPS(_enface_mode));
    // Set from the "layer" mode whatever _enface_mode is, so the surface map does not depend on
    // the mode the en-face bar starts in.
    _surface_cmap = strata_panel::ENFACE_MODE_CMAPS(QStringLiteral("layer"));
    connectMenu(enfaceA_cmpbar);
    // No width cap here, unlike the 3000 pixels of the B-frame bars, and no stretch when it is
    // inserted below.
    gr_wid_enface_bar = makeBarHolder(enfaceA_cmpbar, 0);
    u.horizontalLayout_31->insertWidget(3, gr_wid_enface_bar);

    // B-frame A: OCT with the OCTA overlay above it; no editing here.
    imgView_bframe_a = makeView();
    imgItem_bframe_oct_a = new ImageItem;
    imgItem_bframe_octa_a = new ImageItem;
    bframe_plot_a = new qorvex::host::CurveEditorPlot(false, this);
    shapePlot(bframe_plot_a.data());
    imgView_bframe_a->setCentralItem(bframe_plot_a);
    // The OCT image goes in before the overlay, which puts the overlay on top when both have the
    // same z value.
    bframe_plot_a->addItem(imgItem_bframe_oct_a);
    bframe_plot_a->addItem(imgItem_bframe_octa_a);
    connect(bframe_plot_a, &qorvex::plot::PlotItem::sigMousePosChanged, this,
            [this](std::optional<QPointF> pos) { qorvex::Guard(lcStrataPanel, "onBframeAMousePos").run([&] { onBframeAMousePos(pos); }); });
    connect(bframe_plot_a, &qorvex::plot::PlotItem::sigHoverLeft, this,
            [this] { qorvex::Guard(lcStrataPanel, "onPlotHoverLeft").run([&] { onPlotHoverLeft(); }); });
    u.verticalLayout->insertWidget(1, imgView_bframe_a, 1);
    // This bar drives the overlay alone. The OCT image of this view is tied to the other B-frame
    // bar further down.
    bframeA_cmpbar->setImageItem(imgItem_bframe_octa_a);

    // B-frame B: where boundaries are edited.
    imgView_bframe_b = makeView();
    imgItem_bframe_oct_b = new ImageItem;
    // The first argument is the difference from plot A: true turns curve editing on, which is why
    // the three editing signals below are connected for this plot only.
    bframe_plot_b = new qorvex::host::CurveEditorPlot(true, this);
    shapePlot(bframe_plot_b.data());
    // The curve arrives by value, so it can be moved into the handler without touching the data of
    // the sender.
    connect(bframe_plot_b, &qorvex::host::CurveEditorPlot::sigCurveChanged, this,
            [this](int idx, QVector<double> curve) {
                qorvex::Guard(lcStrataPanel, "_on_SegData_Edited").run([&] { _on_SegData_Edited(idx, std::move(curve)); });
            });
    connect(bframe_plot_b, &qorvex::host::CurveEditorPlot::sigControlPointChanged, this,
            [this](int idx, QPair<double, double> bounds) {
                qorvex::Guard(lcStrataPanel, "_on_CurveEdit_range_changed").run([&] { _on_CurveEdit_range_changed(idx, bounds); });
            });
    connect(bframe_plot_b, &qorvex::host::CurveEditorPlot::sigCurveEditorTypeChanged, this,
            [this](const QString& type) {
                qorvex::Guard(lcStrataPanel, "_on_CurveEditorType_Changed").run([&] { _on_CurveEditorType_Changed(type); });
            });
    bframe_plot_b->addItem(imgItem_bframe_oct_b);
    connect(bframe_plot_b, &qorvex::plot::PlotItem::sigMousePosChanged, this,
            [this](std::optional<QPointF> pos) { qorvex::Guard(lcStrataPanel, "onBframeBMousePos").run([&] { onBframeBMousePos(pos); }); });
    connect(bframe_plot_b, &qorvex::plot::PlotItem::sigHoverLeft, this,
            [this] { qorvex::Guard(lcStrataPanel, "onPlotHoverLeft").run([&] { onPlotHoverLeft(); }); });
    imgView_bframe_b->setCentralItem(bframe_plot_b);
    u.verticalLayout_2->insertWidget(1, imgView_bframe_b, 1);
    // Waits until both OCT items exist, because one bar controls the two of them and a change of
    // map or levels has to reach both B-frames.
    bframeB_cmpbar->setImageItems({imgItem_bframe_oct_a, imgItem_bframe_oct_b});

    _bind_plot_stack_save_window(bframe_plot_a);
    _bind_plot_stack_save_window(bframe_plot_b);

    // En-face view with its indicator.
    imgView_enface = makeView();
    imgItem_enface = new ImageItem;
    imgItem_enface_interp_line = new ImageItem;
    enface_plot = new qorvex::host::IndicatorPlot(this);
    connect(enface_plot, &qorvex::host::IndicatorPlot::sigIndicatorChanged, this,
            [this](QPointF indx) { qorvex::Guard(lcStrataPanel, "onIndicatorChanged").run([&] { onIndicatorChanged(indx); }); });
    connect(enface_plot, &qorvex::plot::PlotItem::sigMousePosChanged, this,
            [this](std::optional<QPointF> pos) { qorvex::Guard(lcStrataPanel, "onEnfaceMousePos").run([&] { onEnfaceMousePos(pos); }); });
    connect(enface_plot, &qorvex::plot::PlotItem::sigHoverLeft, this,
            [this] { qorvex::Guard(lcStrataPanel, "onPlotHoverLeft").run([&] { onPlotHoverLeft(); }); });
    shapePlot(enface_plot.data());
    enface_plot->addItem(imgItem_enface);
    // Added after the en-face image so that the interpolation line is drawn over it.
    enface_plot->addItem(imgItem_enface_interp_line);
    _enface_bframe_b_line = new qorvex::plot::PlotDataItem(qorvex::plot::makePen(QColor(0, 220, 70), 2.0));
    // An explicit z value makes the line's place in the stack independent of when it is added to a
    // plot.
    _enface_bframe_b_line->setZValue(30);
    imgView_enface->setCentralItem(enface_plot);
    enfaceA_cmpbar->setImageItem(imgItem_enface);
    u.verticalLayout_3->insertWidget(1, imgView_enface, 1);

    // Workspace images.
    bframe_plot_a->workspaceImages().registerImage(QStringLiteral("OCT"), imageOf(imgItem_bframe_oct_a));
    // The name is what tells the images of one plot apart: "OCT" is used in both B-frame plots,
    // but each plot has its own workspace list.
    bframe_plot_a->workspaceImages().registerImage(QStringLiteral("OCTA overlay"), imageOf(imgItem_bframe_octa_a));
    bframe_plot_b->workspaceImages().registerImage(QStringLiteral("OCT"), imageOf(imgItem_bframe_oct_b));
    enface_plot->workspaceImages().registerImage(QStringLiteral("Enface"), imageOf(imgItem_enface));
    enface_plot->workspaceImages().registerImage(QStringLiteral("Interpolation line"),
                                                 imageOf(imgItem_enface_interp_line));

    // Kept last because setup3DView inserts its view at index 3 of verticalLayout_3, a position
    // counted with the en-face view already at index 1.
    if (strata_panel::vtkAvailable()) setup3DView();
}
