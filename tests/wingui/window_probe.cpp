// Looks at the program's window through Windows' own calls:
//   window_probe W H   asks for an outer size and prints the inner size the window took
//   window_probe texts prints the text of each control in the window, one a line (UTF-8)
//   window_probe shown prints 1 when the window shows, else 0
// Exit code 1 when there is no window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

BOOL CALLBACK print_text(HWND control, LPARAM) {
    wchar_t text[1024];
    int length = GetWindowTextW(control, text, 1024);
    std::string utf8(static_cast<std::size_t>(length) * 4, '\0');
    utf8.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
    for (char& c : utf8) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    HWND window = FindWindowW(L"DropvaneWindow", L"Dropvane");
    if (!window) return 1;
    if (argc == 2 && std::wstring(argv[1]) == L"texts") {
        EnumChildWindows(window, print_text, 0);
        return 0;
    }
    if (argc == 2 && std::wstring(argv[1]) == L"shown") {
        std::printf("%d\n", IsWindowVisible(window) ? 1 : 0);
        return 0;
    }
    if (argc != 3) return 1;
    SetWindowPos(window, nullptr, 0, 0, _wtoi(argv[1]), _wtoi(argv[2]), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(window, &client);
    std::printf("%ld %ld\n", client.right - client.left, client.bottom - client.top);
    return 0;
}
