#pragma once

#include <filesystem>
#include <string_view>

namespace dropvane::platform {

// Opens `folder` in the desktop's file manager. Returns at once: the viewer starts in the
// background, and a failure to start it is not reported.
void open_folder(const std::filesystem::path& folder);

// Shows `file` selected in its folder in the desktop's file manager; where that cannot be
// done, opens the folder that holds it. Returns at once, like open_folder.
void show_in_folder(const std::filesystem::path& file);

// Opens `address` in the desktop's default browser, and only an http or https address
// (util/web_address.h): false, with nothing started, for any other text. Returns at once,
// like open_folder.
bool open_web_address(std::string_view address);

}  // namespace dropvane::platform
