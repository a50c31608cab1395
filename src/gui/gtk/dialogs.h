#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <vector>

#include "app/pick.h"

namespace dropvane::gui {

// Shows the system's file or folder dialog, modal to `owner`, and returns the chosen local
// paths in the dialog's order; empty when the user cancels.
std::vector<std::filesystem::path> show_native_dialog(GtkWindow* owner, const DialogRequest& request);

}  // namespace dropvane::gui
