#include "platform/session_start.h"

#include <windows.h>

#include <string>

#include "platform/win32/error.h"
#include "platform/win32/own_path.h"

namespace dropvane::platform {

namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The uninstaller removes the value of this name (packaging/windows/installer.nsi).
constexpr const wchar_t* value_name = L"Dropvane";

}  // namespace

bool starts_with_session() {
    return RegGetValueW(HKEY_CURRENT_USER, run_key, value_name, RRF_RT_REG_SZ, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

std::error_code set_start_with_session(bool on) {
    if (!on) {
        LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, value_name);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? std::error_code{}
                                                                         : win32::error_from(status);
    }
    std::wstring program = win32::own_executable_path();
    if (program.empty()) return win32::last_error();
    // Quoted: the program's folder may hold spaces, and an unquoted path would start another
    // program whose name is the path up to one.
    std::wstring command = L"\"" + program + L"\" " + std::wstring(start_hidden_argument.begin(), start_hidden_argument.end());
    LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, run_key, value_name, REG_SZ, command.c_str(),
                                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    return status == ERROR_SUCCESS ? std::error_code{} : win32::error_from(status);
}

}  // namespace dropvane::platform
