#include "platform/console.h"

#include <windows.h>

namespace dropvane::platform {

void set_up_console() {
    // The program writes UTF-8; a console reads the code page it is told.
    SetConsoleOutputCP(CP_UTF8);
}

bool console_draws_qr() {
    // A console (not a pipe or file) that takes UTF-8, in which the block characters show.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 && GetConsoleOutputCP() == CP_UTF8;
}

}  // namespace dropvane::platform
