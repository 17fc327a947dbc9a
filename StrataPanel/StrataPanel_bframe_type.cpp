// B-frame B's fast and slow views, and the layout of the two B-frame docks.

#include "StrataPanel/StrataPanel.h"

void StrataPanel::onChangeBframeType() {}

void StrataPanel::onChangeBframeLayout() {}

void StrataPanel::_sync_bframe_b_corrector_menu() {}
