#pragma once

#include <filesystem>
#include <vector>

#include "app/add_paths.h"
#include "app/events.h"
#include "app/state.h"

namespace dropvane {

struct DragEvent {
    enum class Kind { enter, over, drop, leave };

    Kind kind = Kind::over;
    std::vector<std::filesystem::path> paths;  // the dropped paths, for a drop
};

// The web view's drag-and-drop handler: a drop shares the dropped paths; each event
// that the page shows is posted to it as its PageEvent script, in order. Answers true for
// every event: the program has handled it, so the web view never opens a dropped file itself.
bool on_drag_drop(const SharedState& state, EventLoop& loop, const DragEvent& event,
                  const FolderAdded& on_folder = {});

}  // namespace dropvane
