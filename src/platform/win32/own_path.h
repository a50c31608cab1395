#pragma once

#include <string>

namespace dropvane::platform::win32 {

// The full path of the running program's own executable; empty when Windows cannot say.
std::wstring own_executable_path();

}  // namespace dropvane::platform::win32
