#pragma once

#include <optional>
#include <stop_token>

namespace dropvane::platform {

// Why the program is asked to end.
enum class ShutdownRequest {
    interrupt,        // Ctrl+C, or a request to terminate from another program
    console_closing,  // the console window that runs the program is closing
    session_ending,   // the user logs off or the computer shuts down
};

// Writing to a connection or pipe whose peer has gone must never end the program.
void ignore_broken_pipes();

// Turns the system's ways of asking the program to end into shutdown requests that only
// wait_for_shutdown_request receives. Call it first, before any thread starts. The system
// may end the process soon after asking (a session that ends waits only a little), so a
// request must be answered quickly.
void catch_shutdown_requests();

// Waits for the next shutdown request; nothing once `stop` is requested.
std::optional<ShutdownRequest> wait_for_shutdown_request(std::stop_token stop = {});

// Ends the process with `code` at once, whatever its threads are doing; the children end
// with it. Buffered output is written first.
[[noreturn]] void end_process_now(int code);

}  // namespace dropvane::platform
