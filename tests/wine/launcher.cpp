// Starts a program under Wine with the environment a test gives it. Wine sets LOCALAPPDATA,
// USERPROFILE, COMPUTERNAME, PATH and their kin from its prefix for a program started from
// Linux, over what the Linux environment says; a Windows parent decides them for its
// children. Each variable DROPVANE_SET_<NAME>=<value> becomes <NAME>=<value> (an empty
// value removes <NAME>), and the rest of this launcher's own command line, untouched, is
// the child's. The child shares the launcher's console and standard handles, runs in a job
// that ends it when the launcher ends, and its exit code is the launcher's. When DROPVANE_CHILD_ID_FILE names a file, the child's process id is written
// there (a test that ends the child with TerminateProcess needs it). With
// DROPVANE_LAUNCHER_JOB=none the child runs in no job of the launcher's: what ends its
// children when it ends is then its own doing alone, which a test checks.
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The command line after its first argument, which the C runtime reads up to the next
// unquoted space or tab, quotes removed.
const wchar_t* after_first_argument(const wchar_t* line) {
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
        if (*line == L'"') quoted = !quoted;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

}  // namespace

int wmain() {
    constexpr std::wstring_view prefix = L"DROPVANE_SET_";
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    if (LPWCH block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            std::wstring_view text = entry;
            std::size_t equals = text.find(L'=');
            if (!text.starts_with(prefix) || equals == std::wstring_view::npos) continue;
            settings.emplace_back(text.substr(prefix.size(), equals - prefix.size()), text.substr(equals + 1));
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : settings) {
        SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The child may put its own children into a job of its own.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    std::wstring command_line = after_first_argument(GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &child)) {
        return 127;
    }
    wchar_t job_setting[8];
    DWORD setting_length = GetEnvironmentVariableW(L"DROPVANE_LAUNCHER_JOB", job_setting, 8);
    if (setting_length >= 8 || std::wstring_view(job_setting, setting_length) != L"none") {
        AssignProcessToJobObject(job, child.hProcess);
    }
    wchar_t id_file[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"DROPVANE_CHILD_ID_FILE", id_file, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        HANDLE file = CreateFileW(id_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            std::string id = std::to_string(child.dwProcessId);
            DWORD written = 0;
            WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    ResumeThread(child.hThread);
    // Ctrl+C is the child's to handle; the launcher waits for its end.
    SetConsoleCtrlHandler(nullptr, TRUE);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}
