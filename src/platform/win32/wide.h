#pragma once

// UTF-8 inside the program, UTF-16 at every Windows call: the conversions between them.

#include <string>
#include <string_view>

namespace dropvane::platform::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// Lone surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

// True when `wide` holds no lone surrogate, so it converts to UTF-8 and back unchanged.
bool is_valid_utf16(std::wstring_view wide);

}  // namespace dropvane::platform::win32

#include <filesystem>

namespace dropvane::platform::win32 {

// `path` as Windows calls take it: absolute paths get the "\\?\" form, which lifts the
// 260-character limit and never reads a name such as "NUL" as a device.
std::wstring native_path(const std::filesystem::path& path);

}  // namespace dropvane::platform::win32
