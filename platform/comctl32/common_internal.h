// What the common controls of comctl32 share: their class registrations.
#pragma once

#include <commctrl.h>

#include "user32/window_manager.h"

namespace platform::comctl {

void RegisterListView();
void RegisterTreeView();
void RegisterSmallControls();  // tab, progress bar, up-down, track bar
// Every class of the common controls (kept registered in every process, as programs make
// these controls from templates without calling InitCommonControls first).
void RegisterCommonClasses();

}  // namespace platform::comctl
