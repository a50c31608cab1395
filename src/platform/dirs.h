#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/handle.h"

namespace dropvane::platform {

enum class EntryKind {
    folder,  // a real folder, never a link to one
    file,    // a regular file
    link,    // a symbolic link or another redirection (a junction), whatever it points at
    other,   // a pipe, socket or device
};

struct DirEntry {
    std::string name;  // UTF-8; where names are bytes, the bytes as the file system holds them
    EntryKind kind = EntryKind::other;
    std::uint64_t size = 0;  // a regular file's length as listed, else 0
};

// An open folder. Names given to it are single entry names inside it, never paths.
class Directory {
public:
    Directory() = default;

    // Opens the folder at `path`, following links on the way.
    static Directory open(const std::filesystem::path& path, std::error_code& ec);

    bool is_open() const { return static_cast<bool>(handle_); }

    // The entries without "." and "..", in the order the file system gives them, each
    // described without following links. A listing that fails part-way gives the entries
    // read until then; an entry that vanishes meanwhile is left out. Stops after `most`
    // entries, so that a huge folder costs no more than its caller can afford.
    std::vector<DirEntry> list(std::size_t most = SIZE_MAX);

    // When the folder's own entries last changed (an entry added, removed or renamed); the
    // size is always 0.
    Result<FileStamp> stamp() const;

    // Opens the real folder `name`; fails for a link, so a walk never leaves the tree.
    Directory open_folder(std::string_view name, std::error_code& ec) const;

    // Opens `name` for reading when it is, or links to, a regular file. Never blocks:
    // pipes, sockets and devices fail at once, as do links to folders and link loops.
    File open_regular_file(std::string_view name, std::error_code& ec) const;

private:
    explicit Directory(DirectoryHandle handle) : handle_(std::move(handle)) {}
    DirectoryHandle handle_;
};

}  // namespace dropvane::platform
