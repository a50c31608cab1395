#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dropvane {

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The length in bytes of the Unicode white-space character that `text` starts with; 0 when
// it starts with anything else (or with bytes that are not UTF-8).
std::size_t unicode_space_length(std::string_view text);

// Whether `c` shows nothing yet can reorder or hide the text around it: the direction
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), the zero-width
// characters (U+200B to U+200D, U+2060, U+FEFF) and the other invisible ones from U+2061 to
// U+206F. "invoice" U+202E "fdp.exe" shows as "invoiceexe.pdf". No received file's name and
// no notification carries one.
bool is_invisible_control(char32_t c);

// Removes Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

struct Utf8Char {
    char32_t code_point;
    std::string_view bytes;
};

// The first character of `text` (not empty). An invalid sequence reads as U+FFFD and
// spans the bytes that could have begun a valid one.
Utf8Char first_utf8_char(std::string_view text);

// A decimal number of digits only, with one leading "+" allowed, up to the largest
// unsigned 64-bit value; nothing for any other text.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The bytes as lower-case hexadecimal digits, two per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The bytes with every one but the unreserved characters of RFC 3986 (letters, digits,
// "-._~") and those in `also_plain` written as "%XX", upper-case.
std::string percent_encode(std::string_view bytes, std::string_view also_plain = {});

// The value of a hexadecimal digit; -1 for any other character.
int hex_digit_value(char c);

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The pieces of `text` between the separators, empty ones included ("a//b" gives "a", "",
// "b"; "" gives one empty piece).
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace dropvane
