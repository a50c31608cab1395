#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dropvane::platform {

// The program's text is UTF-8; paths are in the system's own form (bytes on Linux, UTF-16
// on Windows). These two are the only crossings between them.
std::filesystem::path path_from_utf8(std::string_view text);

// On systems whose names are bytes, a name that is not UTF-8 comes back as it is:
// to_valid_utf8 makes it fit for display.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace dropvane::platform
