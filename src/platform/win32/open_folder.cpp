#include "platform/open_folder.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/shell.h"
#include "platform/win32/spawn.h"
#include "platform/win32/wide.h"
#include "util/web_address.h"

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

// Starts the file explorer with `arguments` as its command line after its own name, and
// does not wait for it. A failure to start it is not reported.
void start_explorer(const std::wstring& arguments) {
    wchar_t windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    win32::SpawnRequest request;
    request.application = std::wstring(windows, length) + L"\\explorer.exe";
    request.command_line = L"explorer.exe " + arguments;
    std::error_code ec;
    if (HANDLE child = win32::spawn(request, ec)) CloseHandle(child);
}

std::wstring display_path(const fs::path& path) { return fs::path(path).make_preferred().native(); }

}  // namespace

namespace win32 {

bool show_selected(const fs::path& file, const ShellCalls& calls) {
    // The shell's calls need COM on this thread; one that has it in another mode serves too.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    LPITEMIDLIST id_list = nullptr;
    bool shown = false;
    if (SUCCEEDED(calls.parse_name(display_path(file).c_str(), &id_list)) && id_list) {
        shown = SUCCEEDED(calls.open_and_select(id_list));
        calls.free_id_list(id_list);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return shown;
}

}  // namespace win32

void open_folder(const fs::path& folder) { start_explorer(win32::quote_argument(display_path(folder))); }

void show_in_folder(const fs::path& file) {
    if (win32::show_selected(file)) return;
    // "/select," and the path in quotation marks, as the explorer reads it; a Windows path
    // cannot hold a quotation mark.
    start_explorer(L"/select,\"" + display_path(file) + L"\"");
}

bool open_web_address(std::string_view address) {
    if (!is_web_address(address)) return false;
    // The shell hands an http or https address to the default browser; the check above
    // keeps every other kind of target (a program, a file, a settings page) away from it.
    std::wstring wide = win32::widen(address);
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    (void)ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
    return true;
}

}  // namespace dropvane::platform
