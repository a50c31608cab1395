#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Whether a text is a web address that may be handed to the system's browser: only http and
// https, never a file, a script, a settings page or a path.

namespace dropvane {

// An address this long is past any link a person sends; the system's browser hand-off
// takes a few KiB on every system.
inline constexpr std::size_t max_web_address_bytes = 8192;

// True when `text` is exactly one http or https address: the scheme (any letter case), "//",
// a host, and nothing but the characters an address may carry: no white space, no control,
// invisible or direction-changing character, no quotation mark, angle bracket or backslash.
bool is_web_address(std::string_view text);

// The web address that a text is, leaving out white space around it; nothing for any
// other text.
std::optional<std::string_view> web_address_in(std::string_view text);

}  // namespace dropvane
