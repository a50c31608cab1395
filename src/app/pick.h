#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/add_paths.h"
#include "app/state.h"

namespace dropvane {

// What a picker dialog is asked to show; the dialog is modal to the main window.
struct DialogRequest {
    enum class Kind { open_files, choose_folder };

    Kind kind = Kind::open_files;
    std::string title;
};

// Shows a dialog and returns what the user chose, in the dialog's order; empty when cancelled.
using ShowDialog = std::function<std::vector<std::filesystem::path>(const DialogRequest&)>;

// Runs a script in the desktop page (main thread; result not awaited).
using RunScript = std::function<void(std::string_view script)>;

// Handles a pick asked for by the desktop page ("files", "dir" or "recv"): shows the dialog,
// shares the chosen paths or makes the chosen folder the receive folder, then refreshes
// the page whatever the outcome. The state's lock is never held while the dialog is open.
void handle_pick(const SharedState& state, std::string_view kind, const ShowDialog& show_dialog,
                 const RunScript& run_script, const FolderAdded& on_folder = {});

}  // namespace dropvane
