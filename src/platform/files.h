#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/handle.h"
#include "util/result.h"

namespace dropvane::platform {

// A file's length and the time of its last change (nanoseconds since 1970-01-01 UTC):
// enough to notice that it changed.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

// An open file. Never inherited by child processes. Other programs may read, write,
// rename and delete the file while it is open.
class File {
public:
    enum class Mode { read, write_create };

    File() = default;

    // write_create opens for writing, creating the file with the default access for new
    // files, without truncating it; a symbolic link at `path` is refused
    // (std::errc::too_many_symbolic_link_levels), never followed, and so is anything else
    // that is not a regular file (std::errc::invalid_argument), without waiting for it (a
    // FIFO would wait for a reader).
    static Result<File> open(const std::filesystem::path& path, Mode mode);

    bool is_open() const { return static_cast<bool>(handle_); }

    // Reads up to `size` bytes at `offset`; 0 at the end of the file.
    [[nodiscard]] std::size_t read_at(std::uint64_t offset, void* data, std::size_t size, std::error_code& ec);
    // Writes all `size` bytes at `offset`.
    void write_at(std::uint64_t offset, const void* data, std::size_t size, std::error_code& ec);
    Result<std::uint64_t> size() const;
    Result<FileStamp> stamp() const;
    // Makes the file at least `size` bytes long with its blocks taken on the disk, so later
    // writes into it cannot run out of space. Fails with std::errc::no_space_on_device, and
    // leaves the file as it was, when the disk cannot hold it; a file system that cannot
    // reserve is not an error (the file is left as it is).
    Result<void> reserve(std::uint64_t size);

private:
    friend class Directory;
    friend class Socket;
    friend std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view content);
    explicit File(FileHandle handle) : handle_(std::move(handle)) {}
    FileHandle handle_;
};

struct FileInfo {
    bool is_dir = false;
    bool is_regular = false;
    std::uint64_t size = 0;
};

// Metadata of `path`, following symbolic links; nothing if the path cannot be read.
std::optional<FileInfo> stat_follow(const std::filesystem::path& path);

// Reads a small file whole; nothing if it is missing or unreadable.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// Replaces `path` with `content` all at once: a temporary file beside it, private to the
// user, renamed into place, so readers never see half a file.
[[nodiscard]] std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Creates `path` and its missing parents; the folders made here are private to the user.
[[nodiscard]] std::error_code create_private_dirs(const std::filesystem::path& path);
// Creates `path` and its missing parents with the access new folders get by default.
[[nodiscard]] std::error_code create_dirs(const std::filesystem::path& path);

// Removes the file (or the symbolic link itself) at `path`.
std::error_code remove_file(const std::filesystem::path& path);

// Makes the file at `path` exactly `size` bytes long, cutting it or adding zeros.
[[nodiscard]] std::error_code set_file_size(const std::filesystem::path& path, std::uint64_t size);

// True when `path` names an entry of its folder, whatever it is: a file, a folder, or a
// symbolic link even when it leads nowhere.
bool entry_exists(const std::filesystem::path& path);

// Moves `from` to the name `to` in one step, unless `to` exists: what is there is never
// replaced, and the result is then std::errc::file_exists. Works while the file is open.
[[nodiscard]] std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A file being received: hidden from the file manager. Its leading dot does that on Linux;
// Windows needs its attribute.
void hide_part_file(const std::filesystem::path& path);

// A received file, complete: shown again, and marked as come from another computer where
// the system keeps such marks (on Windows the Mark of the Web, so that the system warns
// before running it, as for a browser's download).
void mark_received_file(const std::filesystem::path& path);

// Sets the time of the file's last change to `unix_ms` (milliseconds since 1970-01-01 UTC),
// kept as finely as the file system keeps times. A symbolic link at `path` is changed
// itself, never what it leads to.
[[nodiscard]] std::error_code set_modified_time(const std::filesystem::path& path, std::int64_t unix_ms);

// The length of a file name (UTF-8) in the units the file system limits it by, and that
// limit: bytes and 255 on Linux, UTF-16 units and 255 on Windows.
std::size_t file_name_length(std::string_view name);
std::size_t max_file_name_length();

}  // namespace dropvane::platform
