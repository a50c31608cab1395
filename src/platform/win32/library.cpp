#include "platform/library.h"

#include <windows.h>

#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace dropvane::platform {

void* load_library_symbol(const std::filesystem::path& path, const char* symbol, std::string& error) {
    // What the library needs comes from its own folder and the system's, never from ours.
    HMODULE library =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) {
        error = "cannot load " + win32::narrow(path.native()) + ": " +
                win32::last_error().message();
        return nullptr;
    }
    auto address = reinterpret_cast<void*>(GetProcAddress(library, symbol));
    if (!address) error = std::string(symbol) + " not found in " + win32::narrow(path.native());
    return address;
}

void load_libraries_from_the_system_only() {
    // The libraries the program imports are found the same way, through the load
    // configuration of its file (load_config.cpp), before this runs.
    (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);  // fails only before Windows 8
}

}  // namespace dropvane::platform
