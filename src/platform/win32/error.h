#pragma once

#include <windows.h>

#include <system_error>

namespace dropvane::platform::win32 {

// Windows error codes, Winsock's among them (the C++ library maps none of those). An error
// of this category keeps the system's code and message, and compares equal to the std::errc
// value the rest of the program tests for (ERROR_DISK_FULL == std::errc::no_space_on_device).
const std::error_category& windows_category();

// A Windows error code as above.
std::error_code error_from(DWORD code);

// GetLastError() as above.
std::error_code last_error();

}  // namespace dropvane::platform::win32
