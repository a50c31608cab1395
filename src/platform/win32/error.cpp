/*
 * Gives Windows and Winsock error codes a category of their own and turns errors into text. One
 * table serves both directions: the category goes from a system code to a std::errc, so portable
 * comparisons work, and error_text goes from an error of another category back to a Windows code,
 * so it reads like a system message. Both take the first row that matches, so the order of the
 * rows matters.
 */
#include "platform/win32/error.h"

#include <winsock2.h>

#include <array>
#include <utility>

#include "platform/error_text.h"
#include "platform/win32/wide.h"

namespace dropvane::platform {
namespace win32 {
namespace {

// Windows codes and the std::errc each stands for. The first code of an errc is the one an
// error the program made itself is shown as.
constexpr auto codes = std::to_array<std::pair<DWORD, std::errc>>({
    {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory},
    {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
    {ERROR_INVALID_NAME, std::errc::no_such_file_or_directory},
    {ERROR_BAD_NETPATH, std::errc::no_such_file_or_directory},
    {ERROR_FILE_EXISTS, std::errc::file_exists},
    {ERROR_ALREADY_EXISTS, std::errc::file_exists},
    {ERROR_ACCESS_DENIED, std::errc::permission_denied},
    {ERROR_SHARING_VIOLATION, std::errc::permission_denied},
    {ERROR_LOCK_VIOLATION, std::errc::permission_denied},
    {ERROR_ACCESS_DENIED, std::errc::is_a_directory},  // how Windows refuses to write to a folder
    {ERROR_DIRECTORY, std::errc::not_a_directory},
    {ERROR_DISK_FULL, std::errc::no_space_on_device},
    {ERROR_HANDLE_DISK_FULL, std::errc::no_space_on_device},
    {ERROR_BROKEN_PIPE, std::errc::broken_pipe},
    {ERROR_NO_DATA, std::errc::broken_pipe},
    {ERROR_PIPE_NOT_CONNECTED, std::errc::broken_pipe},
    {ERROR_NOT_ENOUGH_MEMORY, std::errc::not_enough_memory},
    {ERROR_OUTOFMEMORY, std::errc::not_enough_memory},
    {ERROR_FILENAME_EXCED_RANGE, std::errc::filename_too_long},
    {ERROR_NOT_SAME_DEVICE, std::errc::cross_device_link},
    {ERROR_TOO_MANY_OPEN_FILES, std::errc::too_many_files_open},
    {ERROR_FILE_TOO_LARGE, std::errc::file_too_large},
    {ERROR_INVALID_DATA, std::errc::bad_message},
    {ERROR_CANT_RESOLVE_FILENAME, std::errc::too_many_symbolic_link_levels},
    {ERROR_INVALID_PARAMETER, std::errc::invalid_argument},
    {ERROR_NOT_SUPPORTED, std::errc::not_supported},
    {WSAETIMEDOUT, std::errc::timed_out},
    {WSAECONNRESET, std::errc::connection_reset},
    {WSAECONNABORTED, std::errc::connection_aborted},
    {WSAESHUTDOWN, std::errc::connection_aborted},
    {WSAECONNREFUSED, std::errc::connection_refused},
    {WSAENOTCONN, std::errc::not_connected},
    {WSAEADDRINUSE, std::errc::address_in_use},
    {WSAEACCES, std::errc::address_in_use},  // what bind gives for a port another program holds exclusively
    {WSAEADDRNOTAVAIL, std::errc::address_not_available},
    {WSAENETUNREACH, std::errc::network_unreachable},
    {WSAENETDOWN, std::errc::network_unreachable},
    {WSAEHOSTUNREACH, std::errc::host_unreachable},
    {WSAEMFILE, std::errc::too_many_files_open},
    {WSAENOBUFS, std::errc::no_buffer_space},
    {WSAEWOULDBLOCK, std::errc::operation_would_block},
    {WSAEINTR, std::errc::interrupted},
    {WSAEINVAL, std::errc::invalid_argument},
    {WSAEMSGSIZE, std::errc::message_size},
});

// The system's text for `code` in the user's language, without the line break it ends with.
std::string system_message(DWORD code) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through this pointer, hence the cast below; LocalFree releases it. Placeholders such as %1
    // stay as they are, since no arguments are passed.
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When the system has no text, the length is 0 and the pointer stays null: the view is empty,
    // the fallback is used, and LocalFree does nothing with null.
    std::wstring_view message(text, length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.remove_suffix(1);
    std::string result = message.empty() ? "Unknown error" : narrow(message);
    LocalFree(text);
    return result;
}

class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override { return system_message(static_cast<DWORD>(code)); }

    // Comparing an error_code with a std::errc ends up here. ERROR_DISK_FULL becomes
    // no_space_on_device; ERROR_ACCESS_DENIED stands in two rows, and the first makes it
    // permission_denied, not is_a_directory.
    std::error_condition default_error_condition(int code) const noexcept override {
        for (auto [windows, errc] : codes)
            if (windows == static_cast<DWORD>(code)) return errc;
        // A code outside the table stays in this category, so it equals no std::errc value.
        return {code, *this};
    }
};

}  // namespace

const std::error_category& windows_category() {
    // Categories are compared by address, so all codes must share this one object.
    static const WindowsCategory category;
    return category;
}

std::error_code error_from(DWORD code) { return {static_cast<int>(code), windows_category()}; }

// Call it straight after the failing function: another system call may overwrite the last error.
std::error_code last_error() { return error_from(GetLastError()); }

}  // namespace win32

std::string error_text(const std::error_code& ec) {
    std::error_code shown = ec;
    if (ec.category() != win32::windows_category()) {
        // An is_a_directory error made by the program finds the second ERROR_ACCESS_DENIED row and
        // is shown as that error, number 5. One that matches no row keeps its own message and
        // number, as does an error already in the Windows category.
        for (auto [windows, errc] : win32::codes) {
            if (ec == errc) {
                shown = win32::error_from(windows);
                break;
            }
        }
    }
    return shown.message() + " (os error " + std::to_string(shown.value()) + ")";
}

}  // namespace dropvane::platform
