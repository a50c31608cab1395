#include "platform/library.h"

#include <dlfcn.h>

namespace dropvane::platform {

void* load_library_symbol(const std::filesystem::path& path, const char* symbol, std::string& error) {
    // RTLD_NOW: a symbol missing from the library shows here, not as a crash later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        error = why ? why : "cannot load " + path.string();
        return nullptr;
    }
    dlerror();
    void* address = dlsym(library, symbol);
    if (!address) {
        const char* why = dlerror();
        error = why ? why : std::string(symbol) + " not found in " + path.string();
    }
    return address;
}

// The dynamic loader takes libraries by name from the system's paths only, never from the
// program's folder.
void load_libraries_from_the_system_only() {}

}  // namespace dropvane::platform
