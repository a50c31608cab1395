#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dropvane {

using Query = std::map<std::string, std::string>;
using Segments = std::span<const std::string_view>;

// Percent-decoding; invalid escapes stay as they are, invalid UTF-8 becomes U+FFFD.
std::string url_decode(std::string_view text, bool plus_means_space);

Query parse_query(std::string_view query_string);

// The path split at "/", empty pieces dropped, not decoded.
std::vector<std::string_view> split_segments(std::string_view path);

}  // namespace dropvane
