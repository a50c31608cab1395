#pragma once

#include <string>
#include <string_view>

namespace dropvane {

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Removes Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace dropvane
