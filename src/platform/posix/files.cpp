#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <mutex>

#include "platform/random.h"
#include "util/text.h"

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

void FileTraits::close(int fd) noexcept { ::close(fd); }

// Writing does not truncate: an existing file keeps its content until write_at covers it, and
// anything beyond stays.
Result<File> File::open(const fs::path& path, Mode mode) {
    // A symbolic link planted where a file is about to be written would send the bytes
    // to wherever it points.
    int flags = O_CLOEXEC | (mode == Mode::read ? O_RDONLY : (O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK));
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    File file{FileHandle(fd)};
    if (mode == Mode::write_create) {
        // O_NONBLOCK means nothing to a regular file, the only kind written here.
        struct stat info {};
        if (::fstat(fd, &info) != 0) return last_error();
        // A pipe with a reader, or a device, can still be opened, so the kind is checked on the
        // descriptor itself.
        if (!S_ISREG(info.st_mode)) return std::errc::invalid_argument;
    }
    return file;
}

// May return fewer bytes than asked; 0 with ec clear means the end of the file when size is not 0.
std::size_t File::read_at(std::uint64_t offset, void* data, std::size_t size, std::error_code& ec) {
    for (;;) {
        ssize_t n = ::pread(handle_.get(), data, size, static_cast<off_t>(offset));
        if (n >= 0) {
            ec.clear();
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ec = last_error();
            return 0;
        }
    }
}

// Continues after a short write: if 4 of 10 bytes go out, the next pwrite sends the other 6 at
// offset + 4. After an error, the bytes already written stay in the file.
void File::write_at(std::uint64_t offset, const void* data, std::size_t size, std::error_code& ec) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(handle_.get(), bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = last_error();
            return;
        }
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    ec.clear();
}

Result<std::uint64_t> File::size() const {
    struct stat st;
    if (::fstat(handle_.get(), &st) != 0) return last_error();
    return static_cast<std::uint64_t>(st.st_size);
}

Result<FileStamp> File::stamp() const {
    struct stat st;
    if (::fstat(handle_.get(), &st) != 0) return last_error();
    // The modification time in nanoseconds: 2 s and 5 ns become 2'000'000'005.
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<void> File::reserve(std::uint64_t size) {
    // One at a time in the program: the chunks of an upload reserve its file through handles
    // of their own, and a failed reservation sets the file back to the end it read, which
    // must still be the file's end.
    static std::mutex reserving;
    std::lock_guard lock(reserving);
    struct stat st;
    if (::fstat(handle_.get(), &st) != 0) return last_error();
    auto held = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (size <= held && size <= static_cast<std::uint64_t>(st.st_size)) return {};
    // fallocate takes what it can before it fails: ask first, so a file that cannot fit
    // never fills the disk even for a moment.
    struct statvfs fs_info;
    if (::fstatvfs(handle_.get(), &fs_info) == 0 &&
        static_cast<std::uint64_t>(fs_info.f_bavail) * fs_info.f_frsize < size - std::min(size, held)) {
        return std::errc::no_space_on_device;
    }
    int result;
    do {
        result = ::fallocate(handle_.get(), 0, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return {};
    std::error_code ec = last_error();
    (void)::ftruncate(handle_.get(), st.st_size);  // gives back what the failed call took past the old end
    return ec;
}

// Follows links, so a dangling one gives nullopt. A folder's size is reported as 0.
std::optional<FileInfo> stat_follow(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileInfo info;
    info.is_dir = S_ISDIR(st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    info.size = info.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    return info;
}

// Writes a temporary file beside the target and renames it over the target, so a reader opening
// `path` finds the old content or the new, not a mixture. The result has mode 0600, whatever the
// replaced file had.
std::error_code write_file_atomic(const fs::path& path, std::string_view content) {
    std::uint8_t random[6];
    fill_random(random);
    std::string suffix = ".tmp-" + hex_lower(random);
    fs::path temp_path = path;
    // += appends to the name itself, so the temporary file stays in the target's folder and the
    // rename within one file system.
    temp_path += suffix;

    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    std::error_code ec;
    {
        File temp{FileHandle(fd)};
        temp.write_at(0, content.data(), content.size(), ec);
        // Flushed before the rename, so that a crash does not leave the final name on content that
        // never reached the disk.
        if (!ec && ::fsync(fd) != 0) ec = last_error();
    }
    if (!ec && ::rename(temp_path.c_str(), path.c_str()) != 0) ec = last_error();
    if (ec) ::unlink(temp_path.c_str());
    return ec;
}

namespace {

// Creates missing parents first by recursion, which ends at an existing folder, at "/" (its own
// parent) or at the start of a relative path. The umask still narrows `mode`.
std::error_code make_dirs(const fs::path& path, mode_t mode) {
    if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
    }
    fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        if (auto ec = make_dirs(parent, mode)) return ec;
    }
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return last_error();
    return {};
}

}  // namespace

std::error_code create_private_dirs(const fs::path& path) { return make_dirs(path, 0700); }

std::error_code create_dirs(const fs::path& path) { return make_dirs(path, 0777); }

std::error_code remove_file(const fs::path& path) {
    return ::unlink(path.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code set_file_size(const fs::path& path, std::uint64_t size) {
    // A larger value would turn negative in the cast to off_t.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return std::make_error_code(std::errc::file_too_large);
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0 ? std::error_code{} : last_error();
}

// lstat looks at the entry itself, so a dangling link counts as existing.
bool entry_exists(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return last_error();
    // A file system that cannot refuse the replacement in one step: a hard link cannot
    // take an existing name either; then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    if (::unlink(from.c_str()) != 0) {
        // Removing the new name again leaves the file under its old name alone, as before the
        // call.
        std::error_code ec = last_error();
        ::unlink(to.c_str());
        return ec;
    }
    return {};
}

// Counted in bytes, as NAME_MAX is: "é" in UTF-8 takes 2.
std::size_t file_name_length(std::string_view name) { return name.size(); }

std::size_t max_file_name_length() { return NAME_MAX; }

std::error_code set_modified_time(const fs::path& path, std::int64_t unix_ms) {
    // Floor division: a time before 1970 keeps its nanoseconds positive.
    std::int64_t seconds = unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0);
    std::int64_t ms = unix_ms - seconds * 1000;
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(ms * 1'000'000)}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    return {};
}

void hide_part_file(const fs::path&) {}

void mark_received_file(const fs::path&) {}

}  // namespace dropvane::platform
