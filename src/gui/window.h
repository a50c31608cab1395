#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/add_paths.h"
#include "app/background.h"
#include "app/events.h"
#include "app/pick.h"
#include "app/state.h"

namespace dropvane::gui {

// The window's inner size in logical pixels, as it opens and at the least; each system scales
// them to its display.
inline constexpr int initial_width = 880, initial_height = 580;
inline constexpr int minimum_width = 740, minimum_height = 500;

struct WindowOptions {
    SharedState state;
    SharedLoopHandle shared_loop;       // gets the window's event loop, so the control API can post to it
    std::string page_address;           // the desktop page
    std::filesystem::path profile_dir;  // the web view's stored data and cache
    FolderAdded on_folder;              // called for each folder that a pick or a drop shares
    std::function<void()> on_close;     // called on the main thread as the window closes
    std::filesystem::path data_dir;     // where the icon of the notification area is written
    bool start_hidden = false;          // started with the session: only the icon shows, where it can
};

// Opens the window on the desktop page and runs its event loop until the user closes the
// window, or until the program is asked to end, which acts as a close. Returns false when
// no window can be opened. Shutdown requests must be caught beforehand
// (platform::catch_shutdown_requests).
bool run_window(const WindowOptions& options);

// What a close asked for by the user does on this window: whether phones have used the link
// in this run is read from the state.
CloseAction user_close_action(const WindowOptions& options);

// Tells the system's notifications of a file that arrived.
using OnArrival = std::function<void(const Received&)>;

// What the window does with an event from its loop, on the window's thread, whichever system
// draws it: a script runs in the page; a pick shows the system's dialog (see handle_pick); an
// arrival goes to the notifications.
void handle_event(const WindowOptions& options, const UserEvent& event, const ShowDialog& show_dialog,
                  const RunScript& run_script, const OnArrival& on_arrival);

}  // namespace dropvane::gui
