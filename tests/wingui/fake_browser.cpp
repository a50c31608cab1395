// Stands in for the default browser in the window test's Wine prefix: records the address it
// was asked to open, one line per start, in browser.log beside itself.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring log(self, length);
    log = log.substr(0, log.find_last_of(L'\\') + 1) + L"browser.log";
    std::string line;
    for (const wchar_t* c = argc > 1 ? argv[1] : L""; *c; ++c) line += static_cast<char>(*c < 128 ? *c : '?');
    std::ofstream(std::filesystem::path(log), std::ios::app | std::ios::binary) << line << "\n";
    return 0;
}
