#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace dropvane::testing {

// A named pipe at `path` (POSIX only): opening it for reading waits for a writer.
inline std::filesystem::path make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ::mkfifo(path.c_str(), 0600);
    return path;
}

}  // namespace dropvane::testing
