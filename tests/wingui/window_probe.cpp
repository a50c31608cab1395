// Asks the program's window, through Windows' own calls, to take an outer size, then prints
// the inner size it has: "window_probe W H". Exit code 1 when there is no window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
    HWND window = FindWindowW(L"DropvaneWindow", L"Dropvane");
    if (!window || argc != 3) return 1;
    SetWindowPos(window, nullptr, 0, 0, _wtoi(argv[1]), _wtoi(argv[2]), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(window, &client);
    std::printf("%ld %ld\n", client.right - client.left, client.bottom - client.top);
    return 0;
}
