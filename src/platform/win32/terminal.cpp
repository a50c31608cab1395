/*
 * Tells a console from a file or pipe, for which GetConsoleMode fails.
 */
#include "platform/terminal.h"

#include <windows.h>

namespace dropvane::platform {

bool stdout_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace dropvane::platform
