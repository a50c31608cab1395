#include "app/pick.h"

#include <optional>

#include "app/page_events.h"
#include "app/settings.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

struct PickTitles {
    std::string_view kind;
    DialogRequest::Kind dialog;
    const char* vietnamese;
    const char* english;
};

constexpr PickTitles pick_titles[] = {
    {"files", DialogRequest::Kind::open_files, "Chọn file để gửi", "Choose files to send"},
    {"dir", DialogRequest::Kind::choose_folder, "Chọn thư mục để gửi", "Choose a folder to send"},
    {"recv", DialogRequest::Kind::choose_folder, "Chọn nơi lưu file nhận", "Choose where to save received files"},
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
        bool english = state->with_lock([](AppState& s) { return s.lang == "en"; });
        std::vector<fs::path> chosen = show_dialog({pick->dialog, english ? pick->english : pick->vietnamese});
        if (kind == "recv") {
            if (!chosen.empty()) {
                save_recv_dir(chosen.front());  // a failed write still leaves the folder in use for this run
                state->with_lock([&](AppState& s) { s.recv_dir = chosen.front(); });
            }
        } else if (kind == "dir") {
            if (!chosen.empty()) add_paths(state, {chosen.front()}, on_folder);
        } else {
            add_paths(state, chosen, on_folder);
        }
    }
    run_script(page_script(PageEvent::picked));
}

}  // namespace dropvane
