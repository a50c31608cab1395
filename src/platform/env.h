#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dropvane::platform {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> get_env(const char* name);

std::filesystem::path temp_dir();

// The folder that holds what outlives a run. Worked out anew at every call; creates nothing.
std::filesystem::path data_dir();

// Where received files go unless the user chose another folder. Creates nothing.
std::filesystem::path default_recv_dir();

// The computer's name as shown to phones.
std::string computer_name();

// The folder of the running program's own executable, if it can be found.
std::optional<std::filesystem::path> executable_dir();

}  // namespace dropvane::platform
