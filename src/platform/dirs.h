#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace dropvane::platform {

enum class EntryKind {
    folder,  // a real folder, never a link to one
    file,    // a regular file
    link,    // a symbolic link, whatever it points at
    other,   // a pipe, socket or device
};

struct DirEntry {
    std::string name;  // the name's bytes as the file system holds them
    EntryKind kind = EntryKind::other;
    std::uint64_t size = 0;  // a regular file's length as listed, else 0
};

// An open folder. Move-only; closes on destruction. Names given to it are single entry
// names inside it, never paths.
class Directory {
public:
    Directory() = default;
    ~Directory();
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // Opens the folder at `path`, following links on the way.
    static Directory open(const std::filesystem::path& path, std::error_code& ec);

    bool is_open() const { return handle_ != nullptr; }

    // The entries without "." and "..", in the order the file system gives them, each
    // described without following links. A listing that fails part-way gives the entries
    // read until then; an entry that vanishes meanwhile is left out.
    std::vector<DirEntry> list();

    // Opens the real folder `name`; fails for a link, so a walk never leaves the tree.
    Directory open_folder(std::string_view name, std::error_code& ec) const;

    // Opens `name` for reading when it is, or links to, a regular file. Never blocks:
    // pipes, sockets and devices fail at once, as do links to folders and link loops.
    File open_regular_file(std::string_view name, std::error_code& ec) const;

private:
    explicit Directory(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace dropvane::platform
