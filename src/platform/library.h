#pragma once

#include <filesystem>
#include <string>

namespace dropvane::platform {

// Loads the shared library at `path` for the rest of the run and returns the address of its
// exported `symbol`; nullptr with `error` set when either cannot be found. The library is
// never unloaded: what it starts may run until the program ends.
void* load_library_symbol(const std::filesystem::path& path, const char* symbol, std::string& error);

}  // namespace dropvane::platform
