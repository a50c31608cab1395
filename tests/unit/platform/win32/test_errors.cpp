#include <gtest/gtest.h>

#include <winsock2.h>

#include "platform/error_text.h"
#include "platform/win32/error.h"

namespace dropvane::platform {
namespace {

// The rest of the program tests errors as std::errc values; the user is shown Windows' own.
TEST(WindowsErrors, KeepTheSystemsCodeAndCompareAsTheProgramsErrors) {
    const std::pair<DWORD, std::errc> cases[] = {
        {ERROR_DISK_FULL, std::errc::no_space_on_device},
        {ERROR_HANDLE_DISK_FULL, std::errc::no_space_on_device},
        {ERROR_SHARING_VIOLATION, std::errc::permission_denied},
        {ERROR_FILE_EXISTS, std::errc::file_exists},
        {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory},
        {WSAETIMEDOUT, std::errc::timed_out},
        {WSAECONNRESET, std::errc::connection_reset},
        {WSAEACCES, std::errc::address_in_use},
    };
    for (auto [code, errc] : cases) {
        std::error_code ec = win32::error_from(code);
        EXPECT_EQ(ec, errc) << code;
        EXPECT_EQ(ec.value(), static_cast<int>(code));
        EXPECT_EQ(error_text(ec), ec.message() + " (os error " + std::to_string(code) + ")");
    }
    std::error_code crc = win32::error_from(ERROR_CRC);
    EXPECT_NE(crc, std::errc::io_error);
    EXPECT_EQ(crc, win32::error_from(ERROR_CRC));
}

TEST(WindowsErrors, ShownAsTheSystemsMessageAndCode) {
    for (DWORD code : {DWORD{ERROR_DISK_FULL}, DWORD{ERROR_ACCESS_DENIED}, DWORD{WSAECONNRESET}}) {
        std::string text = error_text(win32::error_from(code));
        std::string suffix = " (os error " + std::to_string(code) + ")";
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        std::string message = text.substr(0, text.size() - suffix.size());
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message, "Unknown error") << code;
    }
    // Errors the program made itself, or the C++ library gave as C error numbers, are shown as
    // the Windows errors they stand for, never as a C error number Windows has no text for.
    const std::pair<std::errc, DWORD> made[] = {
        {std::errc::no_space_on_device, ERROR_DISK_FULL},
        {std::errc::bad_message, ERROR_INVALID_DATA},
        {std::errc::is_a_directory, ERROR_ACCESS_DENIED},
        {std::errc::not_a_directory, ERROR_DIRECTORY},
        {std::errc::file_too_large, ERROR_FILE_TOO_LARGE},
    };
    for (auto [errc, code] : made)
        EXPECT_EQ(error_text(std::make_error_code(errc)), error_text(win32::error_from(code))) << code;
}

}  // namespace
}  // namespace dropvane::platform
