#include "app/drag_drop.h"

namespace dropvane {

bool on_drag_drop(const SharedState& state, EventLoop& loop, const DragEvent& event, const FolderAdded& on_folder) {
    // A failed post means the window is closing; nothing is left to show.
    switch (event.kind) {
        case DragEvent::Kind::enter:
            (void)loop.post_event(Script{drag_enter_script});
            break;
        case DragEvent::Kind::over:
            break;
        case DragEvent::Kind::drop:
            add_paths(state, event.paths, on_folder);
            (void)loop.post_event(Script{drop_script});
            break;
        case DragEvent::Kind::leave:
            (void)loop.post_event(Script{drag_leave_script});
            break;
    }
    return true;
}

}  // namespace dropvane
