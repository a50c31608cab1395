#include "platform/dirs.h"

#include <windows.h>

#include <utility>

#include "platform/win32/error.h"
#include "platform/win32/file_time.h"
#include "platform/win32/wide.h"

namespace dropvane::platform {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An open folder: its path for listing and opening entries, and a handle that keeps it
// from being renamed or removed while it is open.
struct OpenFolder {
    std::wstring path;
    HANDLE handle;
    ~OpenFolder() { CloseHandle(handle); }
};

OpenFolder* as_folder(void* folder) { return static_cast<OpenFolder*>(folder); }

// A reparse point that stands for another name: a symbolic link or a junction. Others
// (cloud files, deduplicated files) are the entries they appear to be.
bool is_name_surrogate(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
}

// Opens the folder at `path`; `follow` false refuses a link or junction.
void* open_folder_at(std::wstring path, bool follow, std::error_code& ec) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = win32::last_error();
        return nullptr;
    }
    auto folder = new OpenFolder{std::move(path), handle};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        ec = win32::last_error();
        delete folder;
        return nullptr;
    }
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        delete folder;
        return nullptr;
    }
    if (!follow && is_name_surrogate(tag.FileAttributes, tag.ReparseTag)) {
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        delete folder;
        return nullptr;
    }
    ec.clear();
    return folder;
}

std::wstring entry_path(const OpenFolder* folder, std::string_view name) {
    std::wstring path = folder->path;
    if (!path.ends_with(L'\\')) path += L'\\';
    return path + win32::widen(name);
}

}  // namespace

void DirectoryTraits::close(Native folder) noexcept { delete as_folder(folder); }

Directory Directory::open(const std::filesystem::path& path, std::error_code& ec) {
    std::error_code absolute_ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, absolute_ec);
    if (absolute_ec) {
        ec = absolute_ec;
        return {};
    }
    return Directory(DirectoryHandle(open_folder_at(win32::native_path(absolute), true, ec)));
}

Directory Directory::open_folder(std::string_view name, std::error_code& ec) const {
    return Directory(DirectoryHandle(open_folder_at(entry_path(as_folder(handle_.get()), name), false, ec)));
}

Result<FileStamp> Directory::stamp() const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(as_folder(handle_.get())->handle, &info)) return win32::last_error();
    return FileStamp{0, win32::unix_time_ns(info.ftLastWriteTime)};
}

std::vector<DirEntry> Directory::list(std::size_t most) {
    std::vector<DirEntry> entries;
    std::wstring pattern = entry_path(as_folder(handle_.get()), "*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return entries;
    if (most == 0) {
        FindClose(search);
        return entries;
    }
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        DirEntry listed{win32::narrow(name), EntryKind::other, 0};
        // dwReserved0 holds the reparse tag when the entry is a reparse point.
        if (is_name_surrogate(found.dwFileAttributes, found.dwReserved0)) {
            listed.kind = EntryKind::link;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            listed.kind = EntryKind::folder;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
            listed.kind = EntryKind::other;
        } else {
            listed.kind = EntryKind::file;
            listed.size = std::uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
        }
        entries.push_back(std::move(listed));
    } while (entries.size() < most && FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

File Directory::open_regular_file(std::string_view name, std::error_code& ec) const {
    // The "\\?\" form of the path never reaches a device such as "CON", so only files and
    // folders can open here; a folder, or a link to one, is refused.
    HANDLE handle = CreateFileW(entry_path(as_folder(handle_.get()), name).c_str(), GENERIC_READ, share_all, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = win32::last_error();
        return {};
    }
    File file{FileHandle(handle)};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ec = std::make_error_code(std::errc::not_supported);
        return {};
    }
    ec.clear();
    return file;
}

}  // namespace dropvane::platform
