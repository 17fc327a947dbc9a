#pragma once
// What the main window needs of the segmentation panel it hosts. The panel is
// made without a Qt parent; the main window's layouts adopt it and its side
// control widget.

#include "UpdateUIItems.h"
#include "qorvex/core/ndarray.h"

#include <QWidget>

class QCloseEvent;

class StrataPanelBase : public QWidget {
public:
    using QWidget::QWidget;

    // The side control widget the main window shows in its stacked widget.
    virtual QWidget* controlWidget() const = 0;
    // Redraws everything (or only the B-frame A curves for an ROI change),
    // then resets the view ranges when autoRange is set.
    virtual void onTabChanged(bool autoRange = false, bool roi_update = false) = 0;
    virtual void reset_state() = 0;
    // The panel's close handling; `event` may be null (a programmatic close).
    virtual void closePanel(QCloseEvent* event) = 0;
    virtual void _refreshGUI(const UpdateUIItems& items, bool browse_mode = false) = 0;
    virtual void request_bframe_refresh(const UpdateUIItems& items, bool browse_mode = false) = 0;
    virtual void _refreshBrowseFrame() = 0;
    // Hands a volume to the B-frame plots ahead of the window's own data (a
    // volume read early in a load); every redraw hands them the window's
    // current volume again.
    virtual void _ensureVolumeDataOnPlots(const qorvex::ArrayPtr& oct_data) = 0;

    // 0-based frame of the last light (browse) redraw; -1 for none.
    int _last_browse_frame_idx = -1;
};
