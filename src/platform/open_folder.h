#pragma once

#include <filesystem>

namespace dropvane::platform {

// Opens `folder` in the desktop's file manager. Returns at once: the viewer starts in the
// background, and a failure to start it is not reported.
void open_folder(const std::filesystem::path& folder);

// Shows `file` selected in its folder in the desktop's file manager; where that cannot be
// done, opens the folder that holds it. Returns at once, like open_folder.
void show_in_folder(const std::filesystem::path& file);

}  // namespace dropvane::platform
