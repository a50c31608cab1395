#include "platform/paths.h"

namespace dropvane::platform {

// Linux paths are bytes, and the program's text is UTF-8 bytes: nothing to convert.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace dropvane::platform
