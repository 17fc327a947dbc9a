#pragma once
// The redraw request handed to the segmentation panel: which drawn elements of
// its four views must be redrawn. "bframeA"/"bframeB" are the two B-frame
// views, "enfaceA" the en-face view and "enfaceB" the 3-D view. Build it with
// designated initializers in declaration order, e.g.
//   UpdateUIItems{.bframeA_curve = true, .enfaceA_img = true}
// or UpdateUIItems::All() for every flag.

struct UpdateUIItems {
    bool bframeA_oct = false;
    bool bframeA_curve = false;
    bool bframeA_indicators = false;  // carried, selects nothing
    bool bframeB_oct = false;
    bool bframeA_octa = false;
    bool bframeB_curve = false;
    bool bframeB_indicators = false;  // carried, selects nothing
    bool enfaceA_img = false;
    bool enfaceA_indicators = false;
    bool enfaceA_interp = false;
    bool enfaceB_img = false;
    bool enfaceB_indicators = false;  // carried, selects nothing

    static constexpr UpdateUIItems All() { return {true, true, true, true, true, true, true, true, true, true, true, true}; }
    bool operator==(const UpdateUIItems&) const = default;
};
