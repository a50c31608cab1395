// The parts of the window that are the same on every system.
#include "gui/window.h"

#include <variant>

namespace dropvane::gui {

// Both facts are read under one lock, so they belong to the same moment; one client or one
// received entry is enough to make the second argument true.
CloseAction user_close_action(const WindowOptions& options) {
    return options.state->with_lock([](AppState& s) {
        return close_action(s.background, s.clients.size() > 0 || !s.inbox.received.empty());
    });
}

// An event of another kind falls through without effect; the GTK window takes BringWindowToFront
// and CloseAsked itself before it calls this.
void handle_event(const WindowOptions& options, const UserEvent& event, const ShowDialog& show_dialog,
                  const RunScript& run_script, const OnArrival& on_arrival) {
    if (auto* script = std::get_if<Script>(&event)) {
        run_script(script->text);
    } else if (auto* pick = std::get_if<Pick>(&event)) {
        handle_pick(options.state, pick->kind, show_dialog, run_script, options.on_folder);
    } else if (auto* arrived = std::get_if<Arrived>(&event)) {
        on_arrival(arrived->entry);
    }
}

}  // namespace dropvane::gui
