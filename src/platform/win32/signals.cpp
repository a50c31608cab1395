#include "platform/signals.h"

#include <windows.h>

#include <atomic>

namespace dropvane::platform {
namespace {

HANDLE termination_requested = nullptr;
std::atomic<DWORD> termination_event{0};

// Runs in a thread of its own. Ctrl+C and Ctrl+Break return at once; for a closed console,
// a log-off or a shut-down Windows ends the process when the handler returns, so it waits
// here while the program stops its work and exits.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        termination_event = event;
        SetEvent(termination_requested);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        termination_event = event;
        SetEvent(termination_requested);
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

void block_termination_signals() {
    termination_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

int wait_for_termination_signal() {
    WaitForSingleObject(termination_requested, INFINITE);
    return static_cast<int>(termination_event.load());
}

}  // namespace dropvane::platform
