#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "platform/random.h"
#include "platform/win32/error.h"
#include "platform/win32/file_time.h"
#include "platform/win32/wide.h"

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

constexpr DWORD max_io = 1u << 30;

}  // namespace

void FileTraits::close(Native handle) noexcept { CloseHandle(handle); }

Result<File> File::open(const fs::path& path, Mode mode) {
    // Others may read, write, rename and delete the file meanwhile, as on POSIX systems.
    bool write = mode == Mode::write_create;
    HANDLE handle = CreateFileW(win32::native_path(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, share_all,
                                nullptr, write ? OPEN_ALWAYS : OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | (write ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::last_error();
    File file{FileHandle(handle)};
    // A link planted where a file is about to be written would send the bytes wherever
    // it points; opened as itself, it is refused. Folders are refused as POSIX refuses them.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return win32::last_error();
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::errc::too_many_symbolic_link_levels;
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::errc::is_a_directory;
    return file;
}

std::size_t File::read_at(std::uint64_t offset, void* data, std::size_t size, std::error_code& ec) {
    OVERLAPPED position = at_offset(offset);
    DWORD done = 0;
    if (!ReadFile(handle_.get(), data, static_cast<DWORD>(std::min<std::size_t>(size, max_io)), &done,
                  &position)) {
        DWORD error = GetLastError();
        if (error != ERROR_HANDLE_EOF) {
            ec = win32::error_from(error);
            return 0;
        }
        done = 0;
    }
    ec.clear();
    return done;
}

void File::write_at(std::uint64_t offset, const void* data, std::size_t size, std::error_code& ec) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        OVERLAPPED position = at_offset(offset);
        DWORD done = 0;
        if (!WriteFile(handle_.get(), bytes, static_cast<DWORD>(std::min<std::size_t>(size, max_io)), &done,
                       &position)) {
            ec = win32::last_error();
            return;
        }
        bytes += done;
        offset += done;
        size -= done;
    }
    ec.clear();
}

Result<std::uint64_t> File::size() const {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_.get(), &length)) return win32::last_error();
    return static_cast<std::uint64_t>(length.QuadPart);
}

Result<FileStamp> File::stamp() const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_.get(), &info)) return win32::last_error();
    return FileStamp{std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
                     win32::unix_time_ns(info.ftLastWriteTime)};
}

Result<void> File::reserve(std::uint64_t size) {
    // One at a time in the program: the chunks of an upload reserve its file through handles
    // of their own, and a reservation that read a shorter file before another lengthened it
    // would set the file's end back over bytes already written (or give back room, below).
    static std::mutex reserving;
    std::lock_guard lock(reserving);
    std::uint64_t current = DV_TRY(this->size());
    if (size <= current) return {};
    // A disk without room refuses before anything changes. The free space is asked of the
    // file's own volume; where it cannot be read, the calls below still report a full disk.
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle_.get(), final_path.data(), static_cast<DWORD>(final_path.size()), 0);
    if (length >= final_path.size()) {
        final_path.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle_.get(), final_path.data(), static_cast<DWORD>(final_path.size()), 0);
    }
    final_path.resize(length < final_path.size() ? length : 0);
    ULARGE_INTEGER available{};
    if (!final_path.empty() &&
        GetDiskFreeSpaceExW(fs::path(final_path).parent_path().c_str(), &available, nullptr, nullptr) &&
        size - current > available.QuadPart) {
        return win32::error_from(ERROR_DISK_FULL);
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_.get(), FileAllocationInfo, &allocation, sizeof allocation)) {
        DWORD error = GetLastError();
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return win32::error_from(error);
        // Otherwise a file system that cannot reserve ahead: lengthening the file still
        // takes its blocks where the file system is not sparse.
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &end, sizeof end)) {
        std::error_code ec = win32::last_error();
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(current);
        (void)SetFileInformationByHandle(handle_.get(), FileAllocationInfo, &allocation, sizeof allocation);
        return ec;
    }
    return {};
}

std::optional<FileInfo> stat_follow(const fs::path& path) {
    // Backup semantics open folders too; no access right is asked for, only attributes read.
    HANDLE handle = CreateFileW(win32::native_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION about;
    BOOL ok = GetFileInformationByHandle(handle, &about);
    CloseHandle(handle);
    if (!ok) return std::nullopt;
    FileInfo info;
    info.is_dir = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.is_regular = !info.is_dir;
    info.size = info.is_dir ? 0 : (std::uint64_t{about.nFileSizeHigh} << 32 | about.nFileSizeLow);
    return info;
}

std::error_code write_file_atomic(const fs::path& path, std::string_view content) {
    std::uint8_t random[6];
    fill_random(random);
    std::wstring suffix = L".tmp-";
    for (std::uint8_t b : random) suffix += L"0123456789abcdef"[b & 15];
    fs::path temp_path = path;
    temp_path += suffix;
    // The data folder's own permissions keep it to the user: a new file inherits them.
    std::wstring temp_name = win32::native_path(temp_path);
    HANDLE handle = CreateFileW(temp_name.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::last_error();
    std::error_code ec;
    {
        File temp{FileHandle(handle)};
        temp.write_at(0, content.data(), content.size(), ec);
        if (!ec && !FlushFileBuffers(handle)) ec = win32::last_error();
    }
    if (!ec && !MoveFileExW(temp_name.c_str(), win32::native_path(path).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ec = win32::last_error();
    }
    if (ec) DeleteFileW(temp_name.c_str());
    return ec;
}

std::error_code create_dirs(const fs::path& path) {
    if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
    DWORD attributes = GetFileAttributesW(win32::native_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::error_code{}
                                                       : std::make_error_code(std::errc::not_a_directory);
    }
    fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        if (auto ec = create_dirs(parent)) return ec;
    }
    // A new folder inherits its parent's permissions: under the user's own profile, the user's.
    if (!CreateDirectoryW(win32::native_path(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return win32::last_error();
    }
    return {};
}

// The same on Windows: see create_dirs.
std::error_code create_private_dirs(const fs::path& path) { return create_dirs(path); }

std::error_code remove_file(const fs::path& path) {
    return DeleteFileW(win32::native_path(path).c_str()) ? std::error_code{} : win32::last_error();
}

std::error_code set_file_size(const fs::path& path, std::uint64_t size) {
    HANDLE handle = CreateFileW(win32::native_path(path).c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::last_error();
    FileHandle file(handle);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return win32::last_error();
    return {};
}

bool entry_exists(const fs::path& path) {
    // Reads the entry itself: a link that leads nowhere still exists.
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(win32::native_path(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced.
    if (MoveFileExW(win32::native_path(from).c_str(), win32::native_path(to).c_str(), 0)) return {};
    return win32::last_error();
}

std::size_t file_name_length(std::string_view name) { return win32::widen(name).size(); }

std::size_t max_file_name_length() { return 255; }

std::error_code set_modified_time(const fs::path& path, std::int64_t unix_ms) {
    HANDLE file = CreateFileW(win32::native_path(path).c_str(), FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return win32::last_error();
    FILETIME modified = win32::file_time_from_unix_ms(unix_ms);
    std::error_code ec;
    if (!SetFileTime(file, nullptr, nullptr, &modified)) ec = win32::last_error();
    CloseHandle(file);
    return ec;
}

void hide_part_file(const fs::path& path) {
    std::wstring native = win32::native_path(path);
    DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_HIDDEN)) return;
    (void)SetFileAttributesW(native.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);  // shown is only untidy
}

void mark_received_file(const fs::path& path) {
    std::wstring native = win32::native_path(path);
    DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) {
        (void)SetFileAttributesW(native.c_str(), attributes & ~FILE_ATTRIBUTE_HIDDEN);
    }
    // The mark is a stream of the file: only volumes with named streams keep it (not FAT,
    // nor Wine, which would make it a file of its own beside this one).
    HANDLE file = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD flags = 0;
    BOOL known = GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
    CloseHandle(file);
    if (!known || !(flags & FILE_NAMED_STREAMS)) return;
    HANDLE zone = CreateFileW((native + L":Zone.Identifier").c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (zone == INVALID_HANDLE_VALUE) return;  // the file itself is stored; the mark is a courtesy of the system
    static constexpr char mark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
    DWORD written = 0;
    (void)WriteFile(zone, mark, sizeof mark - 1, &written, nullptr);
    CloseHandle(zone);
}

}  // namespace dropvane::platform
