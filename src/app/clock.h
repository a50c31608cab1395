#pragma once

#include <chrono>

namespace dropvane {

// The clock of every age and speed the state keeps: it never jumps when the system's time
// is set.
using MonotonicClock = std::chrono::steady_clock;

}  // namespace dropvane
