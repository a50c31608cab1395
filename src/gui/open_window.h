#pragma once

#include "gui/window.h"

namespace dropvane::gui {

// Whether this session can show a window at all (a display on Linux, a desktop on Windows).
bool display_available();

// Opens the window and runs it until it closes; on Linux through the window module, which the
// program loads only now. False, with the reason on standard error, when it cannot open.
bool open_window(const WindowOptions& options);

}  // namespace dropvane::gui
