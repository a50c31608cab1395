#include "platform/console.h"

#include <unistd.h>

namespace dropvane::platform {

// Terminals on Linux take UTF-8 as they are.
void set_up_console() {}

bool console_draws_qr() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace dropvane::platform
