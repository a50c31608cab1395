#pragma once

#include <filesystem>
#include <string>

namespace dropvane::platform {

// Loads the shared library at `path` for the rest of the run and returns the address of its
// exported `symbol`; nullptr with `error` set when either cannot be found. The library is
// never unloaded: what it starts may run until the program ends.
void* load_library_symbol(const std::filesystem::path& path, const char* symbol, std::string& error);

// From now on every library loaded by name alone comes from the system's folder, never from
// the program's folder or the current one, where another program could have put one of the
// same name. Called first thing; where the system has no such planting, nothing to do.
void load_libraries_from_the_system_only();

}  // namespace dropvane::platform
