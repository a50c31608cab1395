#include "platform/shutdown.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace dropvane::platform {
namespace {

HANDLE request_waiting = nullptr;
std::atomic<ShutdownRequest> last_request{ShutdownRequest::interrupt};

void post(ShutdownRequest request) {
    last_request = request;
    SetEvent(request_waiting);
}

// Runs on a thread of its own. Ctrl+C and Ctrl+Break are answered at once. For a closing
// console, a log-off or a shut-down, Windows ends the process as soon as the handler
// returns, so the handler waits here while the program stops its work and exits.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        post(ShutdownRequest::interrupt);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        post(ShutdownRequest::console_closing);
        Sleep(INFINITE);
        return TRUE;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        post(ShutdownRequest::session_ending);
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void ignore_broken_pipes() {
    // Windows raises no signal for a write to a closed connection or pipe: the write fails.
}

void catch_shutdown_requests() {
    request_waiting = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::optional<ShutdownRequest> wait_for_shutdown_request(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (WaitForSingleObject(request_waiting, 100) == WAIT_OBJECT_0) return last_request.load();
    }
    return std::nullopt;
}

void end_process_now(int code) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));  // never reached; the compiler only knows that of this call
}

}  // namespace dropvane::platform
