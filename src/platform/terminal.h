#pragma once

namespace dropvane::platform {

// True when standard output goes to a terminal that a person reads.
bool stdout_is_terminal();

}  // namespace dropvane::platform
