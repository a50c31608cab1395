#pragma once

#include <filesystem>

namespace dropvane {

// Whether the program goes on serving with its window closed, shown in the notification area.
struct BackgroundChoice {
    bool keep_running = false;  // off until the user turns it on
    bool offered = false;       // the user was asked once, as the window first closed after phones came
    bool operator==(const BackgroundChoice&) const = default;
};

// What the window and the page know of it: the choice, whether this desktop can show the
// program's icon at all (without one, a hidden window could never be reached again), and
// whether the program starts with the session.
struct BackgroundState {
    BackgroundChoice choice;
    bool tray_available = false;
    bool starts_with_session = false;
};

// The choice kept in `folder`'s "background.json"; the defaults when it is missing or unreadable.
BackgroundChoice load_background_choice(const std::filesystem::path& folder);
void save_background_choice(const BackgroundChoice& choice);

enum class CloseAction {
    quit,   // the program ends, as it always did
    hide,   // the window goes, the program stays in the notification area
    offer,  // the page asks once whether to keep running; the window stays until the user answers
};

// What the user's close request does. `phones_came`: a phone has used the link in this run,
// the moment when keeping the program running is worth asking about.
CloseAction close_action(const BackgroundState& background, bool phones_came);

}  // namespace dropvane
