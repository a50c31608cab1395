#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dropvane::platform {

// The program's command-line arguments after its own name, as UTF-8. On Windows they come
// from the wide command line, not from `argv`, whose narrow text loses what the ANSI code
// page cannot hold.
std::vector<std::string> command_line_arguments(int argc, char** argv);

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
