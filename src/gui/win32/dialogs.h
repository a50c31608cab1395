#pragma once

#include <windows.h>

#include <filesystem>
#include <vector>

#include "app/pick.h"

namespace dropvane::gui {

// Shows the system's file or folder dialog, modal to `owner`, and returns the chosen paths in
// the dialog's order; empty when the user cancels. COM must be initialised on the thread.
std::vector<std::filesystem::path> show_native_dialog(HWND owner, const DialogRequest& request);

}  // namespace dropvane::gui
