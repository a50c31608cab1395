/*
 * Turns the web view's drag events into page scripts, and on a drop also adds the paths to the
 * share list. Nothing about a drag is kept between calls.
 */
#include "app/drag_drop.h"

#include <string>

#include "app/page_events.h"

namespace dropvane {

namespace {

void tell_page(EventLoop& loop, PageEvent event) {
    // A failed post means the window is closing; nothing is left to show.
    (void)loop.post_event(Script{std::string(page_script(event))});
}

}  // namespace

bool on_drag_drop(const SharedState& state, EventLoop& loop, const DragEvent& event, const FolderAdded& on_folder) {
    switch (event.kind) {
        case DragEvent::Kind::enter:
            tell_page(loop, PageEvent::drag_enter);
            break;
        case DragEvent::Kind::over:
            break;
        case DragEvent::Kind::drop:
            add_paths(state, event.paths, on_folder);
            // Posted after add_paths, so the new items are already listed when the page hears of
            // the drop.
            tell_page(loop, PageEvent::dropped);
            break;
        case DragEvent::Kind::leave:
            tell_page(loop, PageEvent::drag_leave);
            break;
    }
    return true;
}

}  // namespace dropvane
