/*
 * Carries out a pick asked for by the desktop page: looks the kind up in a table, shows the
 * matching dialog, then shares what was chosen or changes the receive folder.
 */
#include "app/pick.h"

#include <optional>

#include "app/page_events.h"
#include "app/settings.h"
#include "util/messages.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

struct PickTitles {
    std::string_view kind;
    DialogRequest::Kind dialog;
    Message title;
};

constexpr PickTitles pick_titles[] = {
    {"files", DialogRequest::Kind::open_files, messages::pick_files_title},
    {"dir", DialogRequest::Kind::choose_folder, messages::pick_folder_title},
    {"recv", DialogRequest::Kind::choose_folder, messages::pick_recv_dir_title},
};

std::optional<PickTitles> find_pick(std::string_view kind) {
    for (const PickTitles& pick : pick_titles) {
        if (pick.kind == kind) return pick;
    }
    return std::nullopt;
}

}  // namespace

void handle_pick(const SharedState& state, std::string_view kind, const ShowDialog& show_dialog,
                 const RunScript& run_script, const FolderAdded& on_folder) {
    if (auto pick = find_pick(kind)) {
        // Returned as a copy, because a reference into the state would outlive the lock that
        // with_lock holds.
        std::string lang = state->with_lock([](AppState& s) { return s.lang; });
        std::vector<fs::path> chosen = show_dialog({pick->dialog, std::string(pick->title.in(lang))});
        if (kind == "recv") {
            if (!chosen.empty()) {
                save_recv_dir(chosen.front());  // a failed write still leaves the folder in use for this run
                state->with_lock([&](AppState& s) { s.recv_dir = chosen.front(); });
            }
        } else if (kind == "dir") {
            // A cancelled dialog gives an empty list, on which front() would be undefined
            // behaviour.
            if (!chosen.empty()) add_paths(state, {chosen.front()}, on_folder);
        } else {
            // Needs no check for a cancelled dialog, as nothing here takes an element out of the
            // list.
            add_paths(state, chosen, on_folder);
        }
    }
    // An unknown kind shows no dialog but still reaches this line.
    run_script(page_script(PageEvent::picked));
}

}  // namespace dropvane
