// The load configuration of the program's file. Windows reads its DependentLoadFlags (the
// field mingw's header still calls Reserved1) when it loads the libraries the program
// imports: with LOAD_LIBRARY_SEARCH_SYSTEM32 each that is not one of the system's known
// libraries (version.dll, bcrypt.dll, iphlpapi.dll ...) comes from the system's folder, never
// from the program's own, which any program of the user can write into. The linker points
// the file's load configuration entry at this symbol (linked in by name: nothing uses it).
#include <windows.h>

// Constant, so that it is in the file itself: the system reads it before any code runs.
extern "C" constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    .Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32,
};
