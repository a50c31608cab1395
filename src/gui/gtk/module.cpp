// The entry of the window module: the program loads it only when it opens a window, so a
// run without one never loads GTK, WebKit and the many libraries they bring.
#include "gui/window.h"

extern "C" __attribute__((visibility("default"))) bool dropvane_run_window(
    const dropvane::gui::WindowOptions* options) {
    return dropvane::gui::run_window(*options);
}
