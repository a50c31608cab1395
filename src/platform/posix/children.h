#pragma once

#include <functional>

namespace dropvane::platform {

// Waits for the child `pid` on the program's reaper thread, so it never lingers as a
// zombie, then calls `then` there with whether it exited with status 0.
void reap_in_background(int pid, std::function<void(bool success)> then);

}  // namespace dropvane::platform
