#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <utility>

#include "platform/env.h"
#include "platform/win32/error.h"
#include "platform/win32/spawn.h"
#include "platform/win32/wide.h"
#include "util/stop_wait.h"

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace win32 {

std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            // Doubled, so the closing quote stays a quote.
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted += *it;
    }
    quoted += L'"';
    return quoted;
}

namespace {

// The job that ends every child when the program ends: its one handle is never closed
// and never inherited, so it closes exactly when the program's process goes.
HANDLE program_job() {
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created) return HANDLE{nullptr};
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        (void)SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        // Children inherit it from here on; where the system refuses (a job that allows no
        // nesting), each child is put into it instead.
        (void)AssignProcessToJobObject(created, GetCurrentProcess());
        return created;
    }();
    return job;
}

}  // namespace

HANDLE spawn(const SpawnRequest& request, std::error_code& ec) {
    HANDLE job = program_job();
    std::vector<HANDLE> inherited;
    for (HANDLE handle : request.standard) {
        if (handle && std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    // The explicit list: nothing else inheritable is passed on, even when another thread
    // holds one at this moment.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        ec = last_error();
        return nullptr;
    }
    if (!inherited.empty() &&
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        ec = last_error();
        DeleteProcThreadAttributeList(attributes);
        return nullptr;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = inherited.empty() ? 0 : STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = request.standard[0];
    startup.StartupInfo.hStdOutput = request.standard[1];
    startup.StartupInfo.hStdError = request.standard[2];
    startup.lpAttributeList = attributes;
    std::wstring command_line = request.command_line;
    std::wstring environment = request.environment;
    PROCESS_INFORMATION started{};
    BOOL ok = CreateProcessW(request.application.c_str(), command_line.data(), nullptr, nullptr,
                             !inherited.empty(),
                             CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                 EXTENDED_STARTUPINFO_PRESENT,
                             environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo,
                             &started);
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!ok) {
        ec = error_from(error);
        return nullptr;
    }
    BOOL in_job = FALSE;
    if (job && (!IsProcessInJob(started.hProcess, job, &in_job) || !in_job)) {
        (void)AssignProcessToJobObject(job, started.hProcess);  // as Part of starting: ignored if refused
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    ec.clear();
    return started.hProcess;
}

}  // namespace win32

namespace {

// The exit code kill() gives a child. Codes with both top bits set are NTSTATUS errors:
// the system ended the child (a crash), or another program did, as kill() does.
constexpr UINT killed_exit_code = 0xC0000001;  // STATUS_UNSUCCESSFUL

ExitStatus exit_status_of(DWORD code) {
    if ((code & 0xC0000000) == 0xC0000000) return {true, static_cast<int>(code)};
    return {false, static_cast<int>(code)};
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The program's environment with `overrides` set, as a sorted Unicode block.
std::wstring child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::wstring> entries;
    if (LPWCH block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) entries.emplace_back(entry);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : overrides) {
        std::wstring wide_name = win32::widen(name);
        std::erase_if(entries, [&](const std::wstring& entry) {
            // Entries such as "=C:=C:\" name a drive's folder: their name starts after the first '='.
            std::size_t equals = entry.find(L'=', 1);
            return same_name(std::wstring_view(entry).substr(0, equals), wide_name);
        });
        entries.push_back(wide_name + L"=" + win32::widen(value));
    }
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
               CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

bool has_separator(std::string_view name) { return name.find_first_of("/\\:") != std::string_view::npos; }

bool is_file(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(win32::native_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The extensions a bare program name may leave out, in PATHEXT's order.
std::vector<std::wstring> program_extensions() {
    std::wstring list = win32::widen(get_env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
    std::vector<std::wstring> extensions;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = std::min(list.find(L';', start), list.size());
        if (end > start) extensions.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return extensions;
}

// Batch files run through cmd.exe, which reads the command line by other rules than the
// quoting above: an argument could become a command. They are never started.
bool is_batch_file(const fs::path& path) {
    std::wstring extension = path.extension().native();
    return same_name(extension, L".bat") || same_name(extension, L".cmd");
}

}  // namespace

void ProcessTraits::close(Native process) noexcept {
    // A child still running when its object goes is ended: nothing else would end it.
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, killed_exit_code);
    CloseHandle(process);
}

Process Process::spawn(const ProcessOptions& options, std::error_code& ec) {
    fs::path path = win32::widen(options.program);
    if (!has_separator(options.program)) {
        auto found = find_program(options.program, program_search_path());
        if (!found) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
            return {};
        }
        path = *found;
    }
    if (is_batch_file(path)) {
        ec = std::make_error_code(std::errc::not_supported);
        return {};
    }

    std::wstring command_line = win32::quote_argument(win32::widen(options.program));
    for (const std::string& argument : options.arguments) {
        command_line += L' ';
        command_line += win32::quote_argument(win32::widen(argument));
    }

    // The handles meant for the child are inheritable; the explicit list keeps any other
    // child started meanwhile from taking them.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    FileHandle null_device, own[3], pipe_read[3], pipe_write[3];
    win32::SpawnRequest request;
    request.application = fs::absolute(path).make_preferred().native();
    request.command_line = command_line;
    request.environment = child_environment(options.environment);
    const StdHandle wanted[3] = {options.input, options.output, options.error};
    const DWORD standard_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        StdHandle kind = wanted[i];
        if (kind == StdHandle::inherit) {
            HANDLE mine = GetStdHandle(standard_ids[i]);
            HANDLE copy = nullptr;
            if (mine && mine != INVALID_HANDLE_VALUE &&
                DuplicateHandle(GetCurrentProcess(), mine, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS)) {
                own[i].reset(copy);
                request.standard[i] = copy;
                continue;
            }
            kind = StdHandle::null_device;  // the program has no such handle to pass on
        }
        if (kind == StdHandle::null_device) {
            if (!null_device) {
                null_device.reset(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inheritable, OPEN_EXISTING, 0, nullptr));
                if (!null_device) {
                    ec = win32::last_error();
                    return {};
                }
            }
            request.standard[i] = null_device.get();
        } else {
            HANDLE read_end = nullptr, write_end = nullptr;
            if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
                ec = win32::last_error();
                return {};
            }
            pipe_read[i].reset(read_end);
            pipe_write[i].reset(write_end);
            if (!SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
                ec = win32::last_error();
                return {};
            }
            request.standard[i] = write_end;
        }
    }

    HANDLE child = win32::spawn(request, ec);
    if (!child) return {};
    Process process;
    process.handle_.reset(child);
    if (pipe_read[1]) process.output_ = PipeReader(std::move(pipe_read[1]));
    if (pipe_read[2]) process.error_ = PipeReader(std::move(pipe_read[2]));
    return process;
}

unsigned long Process::id() const { return handle_ ? GetProcessId(handle_.get()) : 0; }

void Process::kill() {
    if (handle_) TerminateProcess(handle_.get(), killed_exit_code);
}

std::optional<ExitStatus> Process::wait(std::stop_token stop) {
    if (handle_ && stop.stop_possible()) {
        // The handle stays open until the end is collected, so a stop can always end this child.
        // The stop is looked at between waits: util/stop_wait.h says why no callback is used.
        for (;;) {
            if (stop.stop_requested()) {
                TerminateProcess(handle_.get(), killed_exit_code);
                break;
            }
            if (WaitForSingleObject(handle_.get(), static_cast<DWORD>(stop_poll.count())) != WAIT_TIMEOUT) break;
        }
    }
    return collect(true);
}

std::optional<ExitStatus> Process::collect(bool block) {
    if (status_ || !handle_) return status_;
    DWORD code = 0;
    if (WaitForSingleObject(handle_.get(), block ? INFINITE : 0) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(handle_.get(), &code)) {
        return std::nullopt;
    }
    handle_.reset();
    status_ = exit_status_of(code);
    return status_;
}

std::optional<fs::path> find_program(std::string_view name, std::string_view search_path) {
    if (name.empty() || has_separator(name)) return std::nullopt;
    fs::path file_name = win32::widen(name);
    std::vector<std::wstring> extensions = program_extensions();
    // A name with an extension is tried as it is first; every name is tried with each of
    // PATHEXT's extensions.
    bool has_extension = file_name.has_extension();
    while (true) {
        std::size_t semicolon = search_path.find(';');
        std::string_view folder = search_path.substr(0, semicolon);
        if (!folder.empty()) {
            fs::path candidate = fs::path(win32::widen(folder)) / file_name;
            if (has_extension && is_file(candidate)) return candidate;
            for (const std::wstring& extension : extensions) {
                fs::path with_extension = candidate;
                with_extension += extension;
                if (is_file(with_extension)) return with_extension;
            }
        }
        if (semicolon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(semicolon + 1);
    }
}

std::string executable_file_name(std::string_view name) { return std::string(name) + ".exe"; }

std::string program_search_path() {
    if (auto path = get_env("PATH")) return *path;
    wchar_t system[MAX_PATH], windows[MAX_PATH];
    UINT system_length = GetSystemDirectoryW(system, MAX_PATH);
    UINT windows_length = GetWindowsDirectoryW(windows, MAX_PATH);
    return win32::narrow(std::wstring(system, system_length < MAX_PATH ? system_length : 0) + L";" +
                         std::wstring(windows, windows_length < MAX_PATH ? windows_length : 0));
}

}  // namespace dropvane::platform
