#include "platform/env.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "platform/win32/own_path.h"
#include "platform/win32/wide.h"

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

// The variable's UTF-16 value, read through the wide API: the narrow one garbles what the
// ANSI code page cannot hold.
std::optional<std::wstring> get_env_wide(const wchar_t* name) {
    std::wstring value(64, L'\0');
    for (;;) {
        // An empty variable also gives length 0, and a call that succeeds need not reset the last
        // error; clearing it first tells empty from missing.
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        // The length leaves out the terminating null on success but includes it when the buffer is
        // short. A value of 64 characters first returns 65, then 64 with a buffer of 65. Looping
        // covers a value that grows between two calls.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);
    }
}

std::optional<fs::path> env_path(const wchar_t* name) {
    auto value = get_env_wide(name);
    if (!value || value->empty()) return std::nullopt;
    return fs::path(*value);
}

}  // namespace

// Splits the wide command line instead of using the narrow arguments, and leaves out the program's
// own name at index 0.
std::vector<std::string> command_line_arguments(int, char**) {
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (!wide_args) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(win32::narrow(wide_args[i]));
    LocalFree(wide_args);
    return arguments;
}

std::optional<std::string> get_env(const char* name) {
    auto value = get_env_wide(win32::widen(name).c_str());
    if (!value) return std::nullopt;
    return win32::narrow(*value);
}

fs::path temp_dir() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    // A failed call has length 0, which leaves an empty path.
    buffer.resize(length < buffer.size() ? length : 0);
    return fs::path(buffer);
}

fs::path data_dir() {
    if (auto local = env_path(L"LOCALAPPDATA")) return *local / L"Dropvane";
    return temp_dir() / L"Dropvane";
}

fs::path default_recv_dir() {
    fs::path profile = env_path(L"USERPROFILE").value_or(temp_dir());
    return profile / L"Downloads" / L"Dropvane";
}

std::string computer_name() {
    if (auto name = get_env_wide(L"COMPUTERNAME"); name && win32::is_valid_utf16(*name)) return win32::narrow(*name);
    return "PC";
}

std::wstring win32::own_executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<fs::path> executable_dir() {
    std::wstring path = win32::own_executable_path();
    if (path.empty()) return std::nullopt;
    return fs::path(path).parent_path();
}

}  // namespace dropvane::platform
