#pragma once

#include <fstream>
#include <string>

namespace dropvane {

// How many threads this process has now (Linux), or -1 when that cannot be read.
inline int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return -1;
}

}  // namespace dropvane
