#pragma once

#include <string_view>

namespace dropvane {

// Whether Windows takes a file of this name (UTF-8) for a device: the part before the
// first dot, less its trailing spaces and dots, names one in any letter case. The names are
// those Windows documents: CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9, COM and LPT
// with a superscript 1, 2 or 3, and the console's CONIN$ and CONOUT$. A received file is kept
// from these names on every system, so that it survives a copy to a Windows disk.
bool is_windows_device_name(std::string_view name);

}  // namespace dropvane
