/*
 * Converts paths to and from UTF-8 through the wide strings that Windows paths hold natively.
 */
#include "platform/paths.h"

#include "platform/win32/wide.h"

namespace dropvane::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

}  // namespace dropvane::platform
