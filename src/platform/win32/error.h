#pragma once

#include <windows.h>

#include <system_error>

namespace dropvane::platform::win32 {

// A Windows error code as an error the rest of the program compares with std::errc.
std::error_code error_from(DWORD code);

// GetLastError() as above.
std::error_code last_error();

// A Winsock error code (WSAGetLastError) as above: the C++ library maps none of them.
std::error_code socket_error(int code);

}  // namespace dropvane::platform::win32
