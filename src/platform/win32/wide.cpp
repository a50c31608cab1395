/*
 * Converts text between UTF-8 and UTF-16 and rewrites paths for Windows calls. Both conversions
 * ask the system twice, first for the length and then for the text. native_path changes only the
 * slashes of a relative or already prefixed path, and normalizes any other before prefixing it.
 */
#include "platform/win32/wide.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace dropvane::platform::win32 {

std::wstring widen(std::string_view utf8) {
    // The conversion call fails for a length of 0, so empty text is answered here.
    if (utf8.empty()) return {};
    if (utf8.size() > INT_MAX) throw std::length_error("text too long");
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    // One UTF-16 unit gives at most three UTF-8 bytes, so this bound keeps the result's length
    // within an int.
    if (wide.size() > INT_MAX / 3) throw std::length_error("text too long");
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                        nullptr);
    return utf8;
}

bool is_valid_utf16(std::wstring_view wide) {
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1])) {
            // Steps over the low half, which the next round would take for a lone surrogate.
            ++i;
        } else if (IS_HIGH_SURROGATE(wide[i]) || IS_LOW_SURROGATE(wide[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace dropvane::platform::win32

namespace dropvane::platform::win32 {

std::wstring native_path(const std::filesystem::path& path) {
    std::wstring text = path.native();
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    if (text.starts_with(LR"(\\?\)") || !path.is_absolute()) return text;
    // Without the prefix Windows removes "." and ".." segments itself; with it, nothing does.
    std::wstring normal = path.lexically_normal().native();
    for (wchar_t& c : normal) {
        if (c == L'/') c = L'\\';
    }
    // \\host\share\a becomes \\?\UNC\host\share\a, while C:\a\..\b becomes \\?\C:\b.
    if (normal.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + normal.substr(2);
    return LR"(\\?\)" + normal;
}

}  // namespace dropvane::platform::win32
