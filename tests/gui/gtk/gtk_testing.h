#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace dropvane::gui {

// Runs the main loop until `done` holds or `timeout` passes; answers whether it held.
inline bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void iterate_for(std::chrono::milliseconds duration) {
    iterate_until([] { return false; }, duration);
}

// Runs a shell command on its own thread while the main loop keeps going, so GTK can
// answer what the command does to the display; answers its exit status.
inline int run_while_iterating(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    int status = -1;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        status = std::system(command.c_str());
        finished = true;
    });
    bool in_time = iterate_until([&] { return finished.load(); }, timeout);
    runner.join();
    return in_time ? status : -1;
}

// GTK for tests that need a display; without one the test fails with a hint.
#define REQUIRE_DISPLAY()                                                         \
    if (!gtk_init_check(nullptr, nullptr)) GTEST_FAIL() << "no display: run under tests/support/display.py"

}  // namespace dropvane::gui
