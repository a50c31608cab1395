#include "util/web_address.h"

#include "util/text.h"

namespace dropvane {
namespace {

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
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return false;
    default: return true;
    }
}

}  // namespace

bool is_web_address(std::string_view text) {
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

}  // namespace dropvane
