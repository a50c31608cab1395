/*
 * Reads folders through open descriptors: a Directory is opened by path once, and its subfolders,
 * files and stamp are then reached from that descriptor, so renaming a parent folder meanwhile
 * does not lead elsewhere. Each folder descriptor passes to a directory stream, which the handle
 * closes. Opening and stamping report failures as error codes, while list leaves out entries it
 * cannot examine.
 */
#include "platform/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace dropvane::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

DIR* as_dir(void* handle) { return static_cast<DIR*>(handle); }

// Repeats a call that a signal interrupted; after another failure errno is still set for the
// caller to read.
int open_retrying(int dir_fd, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir_fd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Wraps a folder descriptor in a directory stream, which then owns it.
DirectoryHandle adopt_folder(int fd, std::error_code& ec) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Taken before close, which may overwrite errno.
        ec = last_error();
        ::close(fd);
        return {};
    }
    ec.clear();
    return DirectoryHandle(dir);
}

}  // namespace

void DirectoryTraits::close(void* dir) noexcept { ::closedir(as_dir(dir)); }

Directory Directory::open(const std::filesystem::path& path, std::error_code& ec) {
    int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return {};
    }
    return Directory(adopt_folder(fd, ec));
}

Directory Directory::open_folder(std::string_view name, std::error_code& ec) const {
    std::string entry_name(name);
    // O_NOFOLLOW makes a name that is a link fail, so a walk cannot be led out of the tree or
    // round in circles by one.
    int fd = open_retrying(::dirfd(as_dir(handle_.get())), entry_name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return {};
    }
    return Directory(adopt_folder(fd, ec));
}

Result<FileStamp> Directory::stamp() const {
    struct stat st;
    if (::fstat(::dirfd(as_dir(handle_.get())), &st) != 0) return std::error_code(errno, std::system_category());
    // Size is 0 for a folder; the time is in nanoseconds, so 2 s and 5 ns give 2'000'000'005.
    return FileStamp{0, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The stream keeps its position between calls, so each listing rewinds first. Skipped entries do
// not count towards `most`.
std::vector<DirEntry> Directory::list(std::size_t most) {
    std::vector<DirEntry> entries;
    DIR* dir = as_dir(handle_.get());
    ::rewinddir(dir);
    while (entries.size() < most) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;  // the end, or an error: either way what was read is kept
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Describes a link itself rather than its target; an entry deleted since readdir is passed
        // over.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        DirEntry listed{std::string(name), EntryKind::other, 0};
        if (S_ISDIR(st.st_mode)) {
            listed.kind = EntryKind::folder;
        } else if (S_ISREG(st.st_mode)) {
            listed.kind = EntryKind::file;
            listed.size = static_cast<std::uint64_t>(st.st_size);
        } else if (S_ISLNK(st.st_mode)) {
            listed.kind = EntryKind::link;
        }
        entries.push_back(std::move(listed));
    }
    return entries;
}

File Directory::open_regular_file(std::string_view name, std::error_code& ec) const {
    std::string entry_name(name);
    int dir_fd = ::dirfd(as_dir(handle_.get()));
    // Looking first spares devices the side effects of being opened; the check after
    // opening covers an entry replaced in between.
    struct stat st;
    // Unlike open_folder this follows links, so a link to a regular file opens.
    if (::fstatat(dir_fd, entry_name.c_str(), &st, 0) != 0) {
        ec = last_error();
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_supported);
        return {};
    }
    // O_NONBLOCK: a pipe swapped in at the last moment must not hold the walk.
    int fd = open_retrying(dir_fd, entry_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return {};
    }
    // Owns the descriptor from here on, so the early return below closes it.
    File file{FileHandle(fd)};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_supported);
        return {};
    }
    ec.clear();
    return file;
}

}  // namespace dropvane::platform
