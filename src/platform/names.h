#pragma once

#include <string_view>

namespace dropvane::platform {

// Whether the file manager acts on a file of this name when it merely shows its folder: on
// Windows desktop.ini and the shortcut kinds, with which Explorer can reach out to another
// computer and hand it the user's credentials. Linux has none.
bool is_shell_acted_name(std::string_view name);

}  // namespace dropvane::platform
