#pragma once

#include <string_view>

namespace dropvane::platform {

// Whether a file of this name (UTF-8) would be a device rather than a file. Linux has no
// such names. On Windows it is the part before the first dot, less its trailing spaces and
// dots, naming a device in any letter case: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9,
// or COM and LPT with a superscript 1, 2 or 3.
bool is_device_name(std::string_view name);

// Whether the file manager acts on a file of this name when it merely shows its folder: on
// Windows desktop.ini and the shortcut kinds, with which Explorer can reach out to another
// computer and hand it the user's credentials. Linux has none.
bool is_shell_acted_name(std::string_view name);

}  // namespace dropvane::platform
