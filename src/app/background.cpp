/*
 * Keeps two yes-or-no choices in a small JSON file and decides from them what closing the window
 * does. Loading falls back to false for whatever it cannot read, so a damaged file acts like a
 * missing one.
 */
#include "app/background.h"

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "platform/files.h"

namespace dropvane {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* file_name = "background.json";

bool flag(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

BackgroundChoice load_background_choice(const fs::path& folder) {
    auto saved = platform::read_small_file(folder / file_name);
    if (!saved) return {};
    // With exceptions off, bad JSON gives a discarded value, which is no object and so yields the
    // defaults below.
    json object = json::parse(*saved, nullptr, false);
    if (!object.is_object()) return {};
    return {flag(object, "keepRunning"), flag(object, "offered")};
}

void save_background_choice(const BackgroundChoice& choice) {
    fs::path folder = data_dir();
    (void)platform::create_private_dirs(folder);
    // Not reported: the choice still holds for this run.
    (void)platform::write_file_atomic(folder / file_name,
                                      json{{"keepRunning", choice.keep_running}, {"offered", choice.offered}}.dump());
}

// The order matters: without a tray icon even a saved keep_running quits, since a hidden window
// could not be reached.
CloseAction close_action(const BackgroundState& background, bool phones_came) {
    if (!background.tray_available) return CloseAction::quit;
    if (background.choice.keep_running) return CloseAction::hide;
    if (!background.choice.offered && phones_came) return CloseAction::offer;
    return CloseAction::quit;
}

}  // namespace dropvane
