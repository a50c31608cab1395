// Part of the program, not of the window module: finds and loads the module.
#include "gui/open_window.h"

#include <iostream>
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/paths.h"

namespace dropvane::gui {
namespace fs = std::filesystem;

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (auto value = platform::get_env(name); value && !value->empty()) return true;
    }
    return false;
}

// The module is found beside the program (a build) or in the installed module folder.
bool open_window(const WindowOptions& window) {
    using RunWindow = bool (*)(const WindowOptions*);
    std::string error = "cannot find the program's folder";
    if (auto dir = platform::executable_dir()) {
        const fs::path places[] = {*dir / DROPVANE_WINDOW_MODULE,
                                   *dir / DROPVANE_WINDOW_MODULE_DIR / DROPVANE_WINDOW_MODULE};
        for (const fs::path& module : places) {
            if (!platform::entry_exists(module)) continue;
            auto run_window =
                reinterpret_cast<RunWindow>(platform::load_library_symbol(module, "dropvane_run_window", error));
            if (run_window) return run_window(&window);
            std::cerr << "dropvane: " << error << "\n";
            return false;
        }
        error = std::string("the window module ") + DROPVANE_WINDOW_MODULE + " is missing";
    }
    std::cerr << "dropvane: " << error << "\n";
    return false;
}

}  // namespace dropvane::gui
