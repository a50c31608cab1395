#pragma once

// Linux-only: what /proc says of a process. Entries come and go while they are read — a
// process reaped between the open and the read answers the read with ESRCH — so every
// failure to read is an answer, never an exception.

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace dropvane {

// The text of a /proc file, or empty when it cannot be read (any more).
inline std::string read_proc_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            if (count < 0) text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

// True once nothing runs under `pid` any more: gone, going, or a zombie of another parent.
inline bool process_gone(int pid) {
    std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    auto close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] == 'Z';
}

}  // namespace dropvane
