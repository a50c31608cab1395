// The load configuration of the program's file. Windows reads its DependentLoadFlags (the
// field mingw's header still calls Reserved1) when it loads the libraries the program
// imports: with LOAD_LIBRARY_SEARCH_SYSTEM32 each that is not one of the system's known
// libraries (version.dll, bcrypt.dll, iphlpapi.dll ...) comes from the system's folder, never
// from the program's own, which any program of the user can write into. The file's load
// configuration entry points at this symbol (tools/set_load_config.cpp sets it after the
// link; it is linked in by name: nothing uses it).
#include <windows.h>

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 load_config() {
    IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
    config.Size = sizeof config;
    config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return config;
}

}  // namespace

// Constant, so that it is in the file itself: the system reads it before any code runs.
extern "C" constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = load_config();
