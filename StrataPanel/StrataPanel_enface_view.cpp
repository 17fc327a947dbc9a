// Drawing the en-face view: the image hand-over (transposed, squared, with
// the display levels), the items kept with the frame indicator, and the
// level spin boxes under the en-face colour bar.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/enface_geometry.h"
#include "ui_StrataPanelForm.h"

#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/utils/enface.h"

#include <QDoubleSpinBox>

using qorvex::ArrayPtr;

// A null image is returned as it is, and an array with fewer than two axes skips the
// transposition. Swapping the axes comes before the stretch, so both orientations end up square.
ArrayPtr strata_enface::squareForDisplay(const ArrayPtr& image, bool transposed) {
    if (!image) return image;
    return qorvex::enface::nearestSquareUpsample(transposed && image->ndim() >= 2 ? image->transpose({1, 0}) : image);
}

// The levels travel with the image because _apply_enface_display_levels skips an item that has no
// image yet; a first image gets its levels here.
void StrataPanel::_show_enface_image(const ArrayPtr& native) {
    if (!imgItem_enface) return;
    const std::vector<double> levels = _enface_display_levels();
    imgItem_enface->setImage(strata_enface::squareForDisplay(native, isTranspose),
                             qorvex::plot::Levels{levels[0], levels[1]});
}

// The slab must not be null, as it is dereferenced for frameConstant. The square state is taken
// from the native slab, which keeps the scales independent of the transposition.
void StrataPanel::_show_enface_layer(const qorvex::CurveSet& set, const ArrayPtr& slab) {
    const ArrayPtr offset = parentWindow && parentWindow->flattenedView() ? set.flatten_offset : nullptr;
    const ArrayPtr image = qorvex::enface::layerImage(slab, strata_enface::frameConstant(set, *slab), offset);
    _update_enface_square_state(slab);
    _show_enface_image(image);
}

void StrataPanel::_show_enface_overlay(const qorvex::NdArray& marks) {
    if (!imgItem_enface_interp_line) return;
    // The overlay is made in the displayed orientation; only the square
    // stretch is left.
    imgItem_enface_interp_line->setImage(
        qorvex::enface::nearestSquareUpsample(strata_enface::interpOverlay(marks, isTranspose)),
        qorvex::plot::Levels{0.0, 255.0});
}

// Building the list also moves the slow-scan line, which joins only when B-frame B is of type
// "Slow". Its position uses the stored A-scan scale and display side, so the square state must
// already match the image shown.
std::vector<QGraphicsObject*> StrataPanel::_build_enface_indicator_items() {
    std::vector<QGraphicsObject*> items{imgItem_enface.data(), imgItem_enface_interp_line.data()};
    if (bframe_b_type != QLatin1String("Slow") || !_enface_bframe_b_line) return items;
    const auto line = strata_enface::slowScanLine(_bframe_b_slow_idx, _enface_ascan_scale,
                                                  enface_plot ? enface_plot->plotSize() : std::nullopt,
                                                  _enface_display_side, isTranspose);
    _enface_bframe_b_line->setData(line.xs, line.ys);
    items.push_back(_enface_bframe_b_line.data());
    return items;
}

// Only the box that was just changed is corrected; the other limit keeps its value. A correction
// runs this slot once more inside setValue, and the outer call then applies the final pair again.
void StrataPanel::_on_enface_level_spin_changed(bool lowChanged) {
    QDoubleSpinBox* low = ui->doubleSpinBox_enfaceA_cmbar_low;
    QDoubleSpinBox* high = ui->doubleSpinBox_enfaceA_cmbar_high;
    // The corrected value re-enters this slot through the box's own signal.
    if (lowChanged) {
        if (const auto v = strata_enface::correctedLowLevel(low->value(), high->value())) low->setValue(*v);
    } else if (const auto v = strata_enface::correctedHighLevel(low->value(), high->value())) {
        high->setValue(*v);
    }
    _apply_enface_display_levels();
    // In layer mode the 3-D surface is refreshed along with the image; the other modes leave it
    // out.
    _refreshGUI(UpdateUIItems{.enfaceA_img = true, .enfaceB_img = _enface_mode == QLatin1String("layer")});
}
