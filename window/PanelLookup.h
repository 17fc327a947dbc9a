#pragma once
// How the window's parts reach the segmentation panel the window hosts: null
// before its deferred creation, and after a clean-up until the next one.

#include <functional>

class StrataPanelBase;

using PanelLookup = std::function<StrataPanelBase*()>;
