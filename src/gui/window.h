#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/add_paths.h"
#include "app/events.h"
#include "app/state.h"

namespace dropvane::gui {

struct WindowOptions {
    SharedState state;
    SharedLoopHandle shared_loop;       // gets the window's event loop, so the control API can post to it
    std::string page_address;           // the desktop page
    std::filesystem::path profile_dir;  // the web view's stored data and cache
    FolderAdded on_folder;              // called for each folder that a pick or a drop shares
    std::function<void()> on_close;     // called on the main thread as the window closes
};

// Opens the window on the desktop page and runs its event loop until the user closes the
// window, or until the program is asked to end, which acts as a close. Returns false when
// no window can be opened. Shutdown requests must be caught beforehand
// (platform::catch_shutdown_requests).
bool run_window(const WindowOptions& options);

}  // namespace dropvane::gui
