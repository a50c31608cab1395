#pragma once

#include <chrono>
#include <cstdint>

namespace dropvane {

// The clock of every age and speed the state keeps: it never jumps when the system's time
// is set.
using MonotonicClock = std::chrono::steady_clock;

// The calendar time, in ms since 1970: what a file's date and an arrival's time are told in.
inline std::int64_t unix_time_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace dropvane
