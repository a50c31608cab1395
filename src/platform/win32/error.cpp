#include "platform/win32/error.h"

#include <winsock2.h>

namespace dropvane::platform::win32 {

std::error_code error_from(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_DIRECTORY:
        return std::make_error_code(std::errc::not_a_directory);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return std::make_error_code(std::errc::broken_pipe);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_FILENAME_EXCED_RANGE:
        return std::make_error_code(std::errc::filename_too_long);
    case ERROR_NOT_SAME_DEVICE:
        return std::make_error_code(std::errc::cross_device_link);
    case ERROR_TOO_MANY_OPEN_FILES:
        return std::make_error_code(std::errc::too_many_files_open);
    default:
        return {static_cast<int>(code), std::system_category()};
    }
}

std::error_code last_error() { return error_from(GetLastError()); }

std::error_code socket_error(int code) {
    switch (code) {
    case WSAETIMEDOUT:
        return std::make_error_code(std::errc::timed_out);
    case WSAECONNRESET:
        return std::make_error_code(std::errc::connection_reset);
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
        return std::make_error_code(std::errc::connection_aborted);
    case WSAECONNREFUSED:
        return std::make_error_code(std::errc::connection_refused);
    case WSAENOTCONN:
        return std::make_error_code(std::errc::not_connected);
    case WSAEADDRINUSE:
    case WSAEACCES:  // what bind gives for a port another program holds exclusively
        return std::make_error_code(std::errc::address_in_use);
    case WSAEADDRNOTAVAIL:
        return std::make_error_code(std::errc::address_not_available);
    case WSAENETUNREACH:
    case WSAENETDOWN:
        return std::make_error_code(std::errc::network_unreachable);
    case WSAEHOSTUNREACH:
        return std::make_error_code(std::errc::host_unreachable);
    case WSAEMFILE:
        return std::make_error_code(std::errc::too_many_files_open);
    case WSAENOBUFS:
        return std::make_error_code(std::errc::no_buffer_space);
    case WSAEWOULDBLOCK:
        return std::make_error_code(std::errc::operation_would_block);
    case WSAEINTR:
        return std::make_error_code(std::errc::interrupted);
    case WSAEINVAL:
        return std::make_error_code(std::errc::invalid_argument);
    case WSAEMSGSIZE:
        return std::make_error_code(std::errc::message_size);
    default:
        return {code, std::system_category()};
    }
}

}  // namespace dropvane::platform::win32
