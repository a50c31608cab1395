#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "app/drag_drop.h"

namespace dropvane::gui {

using DropHandler = std::function<void(const DragEvent&)>;

// Takes every drag over `widget` away from the widget's own handling (a web view would
// otherwise open a dropped file) and reports it to `handler` instead: enter, over, leave,
// and a drop with the local paths of a "text/uri-list".
void attach_drop_target(GtkWidget* widget, DropHandler handler);

}  // namespace dropvane::gui
