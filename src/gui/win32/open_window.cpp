#include "gui/open_window.h"

namespace dropvane::gui {

// A Windows program always runs on a desktop; the window is part of the program itself.
bool display_available() { return true; }

bool open_window(const WindowOptions& options) { return run_window(options); }

}  // namespace dropvane::gui
