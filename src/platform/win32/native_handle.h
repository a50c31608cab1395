#pragma once

#include <cstdint>

namespace dropvane::platform {

// Kernel handles (HANDLE) and sockets (SOCKET), spelled without <windows.h> so that its
// macros stay out of every file that holds a handle.
struct FileTraits {
    using Native = void*;
    static Native empty() { return reinterpret_cast<Native>(static_cast<std::intptr_t>(-1)); }
    static void close(Native handle) noexcept;
};

struct SocketTraits {
    using Native = std::uintptr_t;
    static constexpr Native empty() { return ~Native{0}; }
    static void close(Native socket) noexcept;
};

// An open folder: its path and a handle that keeps it in place (dirs.cpp).
struct DirectoryTraits {
    using Native = void*;
    static constexpr Native empty() { return nullptr; }
    static void close(Native folder) noexcept;
};

// A child's process handle. Letting one go ends the child if it still runs.
struct ProcessTraits {
    using Native = void*;
    static constexpr Native empty() { return nullptr; }
    static void close(Native process) noexcept;
};

}  // namespace dropvane::platform
