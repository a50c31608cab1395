#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace dropvane {

// Waits that a stop request cuts short, built without std::stop_callback (which
// std::condition_variable_any also uses for its stop-aware waits). The C++ library of the
// Windows tool chain (libstdc++ 12, without a futex) can lose the wake-up that lets a
// stop_callback's destructor go on while its callback runs in the requesting thread: the
// waiting thread then never ends, and neither does a program that joins it. These look at
// the stop token every `stop_poll` instead.
inline constexpr std::chrono::milliseconds stop_poll{50};

// Sleeps for `duration`, or until `stop` is requested; whether it was.
bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop);

// Calls `on_stop` once, from a thread of its own, when `stop` is requested while this
// object lives. Its destructor waits for a call under way.
class OnStop {
public:
    OnStop(std::stop_token stop, std::function<void()> on_stop);

private:
    std::jthread watch_;
};

}  // namespace dropvane
