// Stands in for curl or the connector when the program under test is the Windows build,
// whose children must be Windows programs. A test copies it under the name of the program
// it replaces and writes beside the copy a file of the same name ending in ".fake" instead
// of ".exe", with lines "key=value":
//   calls=<folder>     each run saves its arguments and its environment in that folder, as
//                      <time>.<process id>.<kind>.args and .env, each entry UTF-8 followed by
//                      a NUL (the .args file appears last, whole)
//   kind=<name>        the run's kind; a run with the argument --doh-url is a "probe" when
//                      probe.exit is set
//   <kind>.out=<text>  written to standard output as it is
//   <kind>.err=<line>  written to standard error with a line end (the key may repeat)
//   <kind>.exit=<n>    the exit code (0 when missing); "wait" waits until the run is ended
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string utf8(std::wstring_view text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string read_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string content;
    if (file == INVALID_HANDLE_VALUE) return content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
}

void write_file(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

void write_to(DWORD which, const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring own(MAX_PATH, L'\0');
    own.resize(GetModuleFileNameW(nullptr, own.data(), MAX_PATH));
    std::wstring config_path = own.substr(0, own.rfind(L'.')) + L".fake";

    std::vector<std::pair<std::string, std::string>> config;
    std::string text = read_file(config_path);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t equals = line.find('=');
        if (equals != std::string::npos) config.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        start = end + 1;
    }
    auto value = [&](const std::string& key) {
        for (const auto& [name, setting] : config) {
            if (name == key) return setting;
        }
        return std::string();
    };

    std::string kind = value("kind");
    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (std::wstring_view(argv[i]) == L"--doh-url" && !value("probe.exit").empty()) kind = "probe";
        args += utf8(argv[i]);
        args += '\0';
    }

    if (std::string calls = value("calls"); !calls.empty()) {
        FILETIME now;
        GetSystemTimePreciseAsFileTime(&now);
        unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        char stem[64];
        std::snprintf(stem, sizeof stem, "\\%020llu.%lu.", ticks, GetCurrentProcessId());
        std::wstring record = wide(calls + stem + kind);
        std::string env;
        if (LPWCH block = GetEnvironmentStringsW()) {
            for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
                env += utf8(entry);
                env += '\0';
            }
            FreeEnvironmentStringsW(block);
        }
        write_file(record + L".env", env);
        write_file(record + L".part", args);
        MoveFileW((record + L".part").c_str(), (record + L".args").c_str());
    }

    write_to(STD_OUTPUT_HANDLE, value(kind + ".out"));
    for (const auto& [name, line] : config) {
        if (name == kind + ".err") write_to(STD_ERROR_HANDLE, line + "\n");
    }
    std::string exit = value(kind + ".exit");
    if (exit == "wait") Sleep(INFINITE);
    return exit.empty() ? 0 : std::atoi(exit.c_str());
}
