#pragma once
// The one preparation of an AI segmentation run, shared by the window and
// the evaluation command so that what is measured is what a user gets: the
// volume of the current view (halved when it is large), scaled to grey 0..1,
// checked, and cut to the depth rows of the ROI boxes (or, with no ROI set,
// to the automatic segmentation crop). runAISegmentation then takes the
// inputs through the model and back to the volume's own rows.

#include "StrataPanel/AISegWorker.h"

#include <optional>
#include <utility>

namespace strataview {

struct AISegView {
    qorvex::ArrayPtr volume;          // the view's volume (flattened when is_flatten)
    bool is_flatten = false;
    qorvex::ArrayPtr flatten_offset;  // the view's offset map (frames x A-scans), or null
    // The rows [top, bottom) of the ROI boxes; none (a bottom of 0 in the
    // boxes) for the automatic segmentation crop.
    std::optional<std::pair<int, int>> roi;
};

// The run's inputs without session, view keys and stored set details
// (ort_session, input_channels, permute, flip, flatten_baseline,
// existing_volume_size), which the caller fills. An ROI that does not fit
// the volume is clamped to its rows; an empty or inverted one throws
// qorvex::ValueError, as does a volume the model cannot segment.
AISegInputs prepareAISegInputs(const AISegView& view);

}  // namespace strataview
