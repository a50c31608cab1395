/*
 * Decides whether a text is an http or https address, and works out which host a browser would
 * reach through it and whether that host counts as local. is_web_address is the gate: the other
 * two public functions run it first, and web_address_host relies on it for an authority that is
 * not empty. The host then goes through steps whose order matters: escapes are decoded, the labels
 * split, those with other than ASCII turned into Punycode, and a numeric last label makes the
 * whole an IPv4 address. All of it is judged from the spelling, with no name lookup.
 */
#include "util/web_address.h"

#include <cstdint>
#include <vector>

#include "util/text.h"

namespace dropvane {
namespace {

// `prefix` must be in lower case, since only the letters of `text` are lowered.
bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Characters that show nothing or change how the text around them is shown: an address
// holding one can look like another. Beyond the invisible controls, an address also goes
// without white space, soft hyphens, blank fillers, variation selectors and tags, which a
// name or a message may well carry.
bool is_hidden_or_space(char32_t c) {
    // U+FFFD is in the list too, so an address whose broken bytes to_valid_utf8 has replaced is
    // refused.
    return is_invisible_control(c) || (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x034F || c == 0x115F ||
           c == 0x1160 || c == 0x1680 || c == 0x17B4 || c == 0x17B5 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0x3164 ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFD) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

bool is_address_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
    case '"':
    case '<':
    case '>':
    // Browsers read a backslash in an http address as a slash, while authority_of stops only at
    // "/", "?" and "#"; letting one through would make the two see different hosts.
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return false;
    default: return true;
    }
}

// What follows "scheme://": the authority, up to the path, query or fragment.
std::string_view authority_of(std::string_view address) {
    // The address must hold "//"; both callers have matched its scheme by then.
    std::string_view rest = address.substr(address.find("//") + 2);
    return rest.substr(0, rest.find_first_of("/?#"));
}

// RFC 3492's encoding of one label's code points, without the "xn--".
std::string punycode(const std::vector<char32_t>& label) {
    constexpr std::uint32_t base = 36, t_min = 1, t_max = 26, skew = 38, damp = 700;
    auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
    // Sets the bias for the next delta from the size of this one, so that deltas of a like size
    // take few digits. The first is divided by far more, as it holds the long jump from 0x80 up to
    // the label's own script.
    auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        for (; delta > ((base - t_min) * t_max) / 2; k += base) delta /= base - t_min;
        return k + (base - t_min + 1) * delta / (delta + skew);
    };
    std::string out;
    for (char32_t c : label) {
        if (c < 0x80) out += static_cast<char>(c);
    }
    std::size_t basic = out.size(), handled = basic;
    if (basic > 0) out += '-';
    std::uint32_t n = 0x80, delta = 0, bias = 72;
    while (handled < label.size()) {
        std::uint32_t next = UINT32_MAX;
        for (char32_t c : label) {
            if (c >= n && c < next) next = c;
        }
        // Each code point passed over counts once for every place it could have been put, handled
        // + 1 of them. For "bücher" five letters are ASCII and ü is 252, so delta is (252 - 128) *
        // 6 = 744; the b before the ü then makes it 745.
        delta += (next - n) * static_cast<std::uint32_t>(handled + 1);
        n = next;
        for (char32_t c : label) {
            if (c < n) ++delta;
            if (c != n) continue;
            // Writes delta lowest digit first, in a base that changes with the threshold t; a
            // digit below t ends the number, so no separator is needed. 745 at bias 72 gives 10,
            // 21 and 0, which is "kva", and the label becomes "bcher-kva".
            std::uint32_t q = delta;
            for (std::uint32_t k = base;; k += base) {
                std::uint32_t t = k <= bias ? t_min : k >= bias + t_max ? t_max : k - bias;
                if (q < t) break;
                out += digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit(q);
            bias = adapt(delta, static_cast<std::uint32_t>(handled + 1), handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

// A host's number as a browser reads an IPv4 host: one to four parts, each decimal, hex
// ("0x") or octal (a leading "0"), the last filling the bytes left.
std::optional<std::uint32_t> parse_ipv4_host(std::string_view host) {
    std::vector<std::uint64_t> parts;
    for (std::size_t start = 0;;) {
        std::size_t dot = host.find('.', start);
        std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        int radix = 10;
        if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            radix = 16;
            part.remove_prefix(2);
        } else if (part.size() > 1 && part[0] == '0') {
            radix = 8;
            part.remove_prefix(1);
        }
        std::uint64_t value = 0;
        for (char c : part) {
            // Only lower-case hex letters count, as web_address_host has lowered the host; 99 is
            // too large for every radix.
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
            if (d >= radix) return std::nullopt;
            value = value * radix + d;
            // Tested after each digit, so the 64-bit value cannot wrap however long the part is.
            if (value > UINT32_MAX) return std::nullopt;
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.empty() || parts.size() > 4) return std::nullopt;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] > 255) return std::nullopt;
        address |= parts[i] << (8 * (3 - i));
    }
    if (parts.back() >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
    return static_cast<std::uint32_t>(address | parts.back());
}

bool is_local_ipv4(std::uint32_t a) {
    auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
           in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10) || a >= 0xE0000000;
}

bool ends_with_label(std::string_view host, std::string_view name) {
    // The dot before the name is required: "printer.lan" ends with the label "lan", "milan" does
    // not.
    return host == name || (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

// Characters that a browser's mapping of host names may turn into digits or dots.
bool may_map_to_ascii(char32_t c) {
    return c < 0xC0 || (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x1D400 && c <= 0x1D7FF) || (c >= 0x1F100 && c <= 0x1F1FF);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_web_address(std::string_view text) {
    // Valid UTF-8 is needed by the loop below, which takes what first_utf8_char gives for a
    // character really in the text.
    if (text.size() > max_web_address_bytes || !is_valid_utf8(text)) return false;
    std::string_view rest;
    if (starts_with_ascii_case(text, "https://")) {
        rest = text.substr(8);
    } else if (starts_with_ascii_case(text, "http://")) {
        rest = text.substr(7);
    } else {
        return false;
    }
    // The host comes first: "http:///x", "http://?x" and "http://" name none.
    if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#' || rest[0] == '@' || rest[0] == ':') {
        return false;
    }
    if (authority_of(text).find('@') != std::string_view::npos) return false;
    while (!rest.empty()) {
        auto c = static_cast<unsigned char>(rest[0]);
        if (c < 0x80) {
            if (!is_address_byte(c)) return false;
            rest.remove_prefix(1);
            continue;
        }
        Utf8Char character = first_utf8_char(rest);
        if (is_hidden_or_space(character.code_point)) return false;
        rest.remove_prefix(character.bytes.size());
    }
    return true;
}

std::optional<std::string_view> web_address_in(std::string_view text) {
    std::string_view address = trim_unicode_space(text);
    if (!is_web_address(address)) return std::nullopt;
    return address;
}

std::optional<WebHost> web_address_host(std::string_view address) {
    if (!is_web_address(address)) return std::nullopt;
    std::string_view authority = authority_of(address);
    // A bracketed host keeps its colons, so it ends at "]" and not at the port's ":". With no "]",
    // npos + 1 is 0: the host is empty and ends up local, as a single label.
    std::string_view host_part = authority[0] == '['
                                     ? authority.substr(0, authority.find(']') + 1)
                                     : authority.substr(0, authority.find(':'));
    // Escapes decoded and ASCII letters lowered, as a browser does before it looks a host up.
    std::string host;
    for (std::size_t i = 0; i < host_part.size(); ++i) {
        char c = host_part[i];
        // Done before the split, so an escaped dot ("%2e") separates labels too. An incomplete
        // escape stays as it is written.
        if (c == '%' && i + 2 < host_part.size() && hex_value(host_part[i + 1]) >= 0 && hex_value(host_part[i + 2]) >= 0) {
            c = static_cast<char>(hex_value(host_part[i + 1]) * 16 + hex_value(host_part[i + 2]));
            i += 2;
        }
        host += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    WebHost result;
    if (host.starts_with('[')) {
        // Only the global unicast range (2000::/3) is surely elsewhere.
        result.ascii = host;
        // The bracket is at 0, so the first digit is at 1. An "ffff" anywhere makes the host local
        // even when it starts with a 2 or 3.
        result.local = host.size() < 2 || (host[1] != '2' && host[1] != '3') || host.find("ffff") != std::string::npos;
        return result;
    }
    // The escapes may decode to bytes that are not UTF-8, although the address itself was.
    if (!is_valid_utf8(host)) return std::nullopt;
    std::vector<std::string> labels(1);
    bool mapped = false;
    for (std::string_view rest = host; !rest.empty();) {
        Utf8Char c = first_utf8_char(rest);
        rest.remove_prefix(c.bytes.size());
        char32_t code = c.code_point;
        // Browsers take the ideographic full stop, its half-width form and the full-width full
        // stop for dots in a host name.
        if (code == '.' || code == 0x3002 || code == 0xFF0E || code == 0xFF61) {
            labels.emplace_back();
            continue;
        }
        // A full-width digit, for one, may become a plain digit in the browser, so the name built
        // here may not be the one it looks up. Such a host ends up local.
        if (code >= 0x80 && may_map_to_ascii(code)) mapped = true;
        labels.back() += c.bytes;
    }
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();  // "localhost."
    for (std::string& label : labels) {
        std::vector<char32_t> points;
        bool ascii = true;
        for (std::string_view rest = label; !rest.empty();) {
            Utf8Char c = first_utf8_char(rest);
            rest.remove_prefix(c.bytes.size());
            points.push_back(c.code_point);
            ascii = ascii && c.code_point < 0x80;
        }
        if (!ascii) label = "xn--" + punycode(points);
        if (&label != &labels.front()) result.ascii += '.';
        result.ascii += label;
    }
    const std::string& last = labels.back();
    bool numeric = !last.empty() && (last.find_first_not_of("0123456789") == std::string::npos ||
                                     (last.size() > 1 && last[0] == '0' && last[1] == 'x'));
    if (numeric) {
        auto number = parse_ipv4_host(result.ascii);
        result.local = !number || is_local_ipv4(*number);
        if (number) {
            result.ascii = std::to_string(*number >> 24) + "." + std::to_string((*number >> 16) & 255) + "." +
                           std::to_string((*number >> 8) & 255) + "." + std::to_string(*number & 255);
        }
        return result;
    }
    // A name without a dot, such as "printer", is taken for one on the local network.
    result.local = mapped || labels.size() == 1;
    for (std::string_view local_name : {"localhost", "local", "lan", "internal", "home.arpa", "localdomain"}) {
        if (ends_with_label(result.ascii, local_name)) result.local = true;
    }
    return result;
}

}  // namespace dropvane
