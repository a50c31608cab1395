#pragma once

#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

namespace dropvane::platform::win32 {

// One argument quoted by the rules that CommandLineToArgvW and the C runtime read back:
// the child sees exactly `argument`, whatever quotes, backslashes or spaces it holds.
std::wstring quote_argument(const std::wstring& argument);

struct SpawnRequest {
    std::wstring application;   // the executable's full path
    std::wstring command_line;  // as the child reads it, its own name first
    std::wstring environment;   // a Unicode environment block; empty: the program's own
    HANDLE standard[3] = {nullptr, nullptr, nullptr};  // inheritable; the only handles the child gets
};

// Starts the child without a console window, in the program's job object (so it ends when
// the program ends), inheriting only the handles of `request.standard`. Returns its
// process handle, or nullptr with `ec` set.
HANDLE spawn(const SpawnRequest& request, std::error_code& ec);

}  // namespace dropvane::platform::win32
