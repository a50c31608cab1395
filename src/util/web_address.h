#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Whether a text is a web address that may be handed to the system's browser: only http and
// https, never a file, a script, a settings page or a path.

namespace dropvane {

// An address this long is past any link a person sends; the system's browser hand-off
// takes a few KiB on every system.
inline constexpr std::size_t max_web_address_bytes = 8192;

// True when `text` is exactly one http or https address: the scheme (any letter case), "//",
// a host without a user's name or password before it ("https://bank.example@evil.example/"
// shows one host and goes to another), and nothing but the characters an address may carry:
// no white space, no control, invisible or direction-changing character, no quotation mark,
// angle bracket or backslash.
bool is_web_address(std::string_view text);

// The web address that a text is, leaving out white space around it; nothing for any
// other text.
std::optional<std::string_view> web_address_in(std::string_view text);

// The host of a web address, as the user should see it before it is opened.
struct WebHost {
    // As the browser looks it up: ASCII letters in lower case, percent escapes decoded, a
    // label of other letters in its "xn--" form, a numeric IPv4 host (127.1, 0x7f000001) in
    // dotted form. A name that looks like another ("аpple.com" with a Cyrillic "а") shows.
    std::string ascii;
    // Reaches this computer or its network, or may: loopback, private, link-local and
    // unspecified addresses, IPv6 literals outside the global range, names of one label and
    // names the local network answers (localhost, .local, .lan, .internal, .home.arpa), and
    // hosts whose characters a browser may turn into such an address (full-width digits).
    bool local = false;
};

// The host of `address`, which is_web_address accepts; nothing for any other text.
std::optional<WebHost> web_address_host(std::string_view address);

}  // namespace dropvane
