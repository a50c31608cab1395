#pragma once

namespace dropvane::platform {

// Writing to a connection whose peer has gone must never end the program.
void ignore_broken_pipes();

// Blocks the termination signals (interrupt, terminate) in the calling thread and every
// thread it starts afterwards, so only wait_for_termination_signal receives them. Call it
// before starting any thread.
void block_termination_signals();

// Waits until the program is asked to end; returns the signal's number.
int wait_for_termination_signal();

}  // namespace dropvane::platform
