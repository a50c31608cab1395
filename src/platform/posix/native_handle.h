#pragma once

namespace dropvane::platform {

// Files, sockets and pipes are descriptors. Closing is never retried: on Linux the
// descriptor is gone even when close reports EINTR, and a retry could close another
// thread's new one.
struct FileTraits {
    using Native = int;
    static constexpr int empty() { return -1; }
    static void close(int fd) noexcept;
};
using SocketTraits = FileTraits;

// An open directory stream (DIR*).
struct DirectoryTraits {
    using Native = void*;
    static constexpr void* empty() { return nullptr; }
    static void close(void* dir) noexcept;
};

// A child's process id. Letting one go kills the child if it still runs and reaps it in
// the background.
struct ProcessTraits {
    using Native = int;
    static constexpr int empty() { return -1; }
    static void close(int pid) noexcept;
};

}  // namespace dropvane::platform
