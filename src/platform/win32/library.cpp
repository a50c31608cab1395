/*
 * Loads a DLL and looks up one symbol in it, giving null and a message on failure.
 */
#include "platform/library.h"

#include <windows.h>

#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace dropvane::platform {

void* load_library_symbol(const std::filesystem::path& path, const char* symbol, std::string& error) {
    // With an absolute path, this flag makes the DLL's own folder searched for its dependencies.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        error = "cannot load " + win32::narrow(path.native()) + ": " +
                win32::last_error().message();
        return nullptr;
    }
    // The module stays loaded, keeping the address valid.
    auto address = reinterpret_cast<void*>(GetProcAddress(library, symbol));
    if (!address) error = std::string(symbol) + " not found in " + win32::narrow(path.native());
    return address;
}

}  // namespace dropvane::platform
