/*
 * Asks isatty about the standard output descriptor; a pipe or a plain file gives false.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace dropvane::platform {

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace dropvane::platform
