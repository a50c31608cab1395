/*
 * Checks, walks and repairs UTF-8, and converts between text and numbers, hexadecimal, percent
 * escapes and ASCII letter case. The functions that take UTF-8 apart all measure one character at
 * a time with read_sequence. That function reads the first byte without a test, so its callers
 * rule out empty text, and decode may follow only where `valid` is not 0. Nothing here depends on
 * the C locale or keeps state between calls. Where a std::string_view is returned it points into
 * the caller's bytes, which must outlive it.
 */
#include "util/text.h"

#include <cstdint>

namespace dropvane {
namespace {

// How a UTF-8 sequence at the start of `text` reads: its length when valid, else 0 and
// the length of its maximal prefix that could have begun a valid sequence (at least 1).
struct Sequence {
    std::size_t valid = 0;
    // Never 0, or to_valid_utf8, which drops this many bytes for each bad sequence, would not move
    // on.
    std::size_t prefix = 1;
};

// The lead byte fixes the length and the range of the second byte; later bytes may be anything
// from 80 to BF. E2 82 41 gives {0, 2}, since E2 82 could have begun a character that 41 cannot
// continue. E0 80 80 gives {0, 1}, since 80 lies below the A0 that E0 requires.
Sequence read_sequence(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80) return {1, 1};
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only spell ASCII in two bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // Below 90 the four bytes would spell a code point under U+10000, which has a shorter
        // form.
        if (lead == 0xF0) low = 0x90;
        // F4 90 and up would lie beyond U+10FFFF, the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    std::size_t i = 1;
    for (; i < length && i < text.size(); ++i) {
        std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (byte(i) < lo || byte(i) > hi) return {0, i};
    }
    // The text ended inside a sequence that was good so far.
    if (i < length) return {0, i};
    return {length, length};
}

// Decodes the valid sequence of `length` bytes at the start of `text`.
char32_t decode(std::string_view text, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    if (length == 1) return byte(0);
    // The mask keeps the lead byte's payload: 1F, 0F or 07 for lengths 2, 3 and 4. E2 82 AC gives
    // 2, then 82, then 20AC in hexadecimal.
    char32_t cp = byte(0) & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
    return cp;
}

// The White_Space property of Unicode (a byte-order mark is not white space).
bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        Sequence seq = read_sequence(text);
        if (seq.valid == 0) return false;
        text.remove_prefix(seq.valid);
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        Sequence seq = read_sequence(text);
        if (seq.valid == 0) {
            // One mark stands for the whole prefix, so a character cut short does not give one for
            // each byte. The mark takes three bytes, so the output can outgrow the reserved size.
            out += "\xEF\xBF\xBD";
            text.remove_prefix(seq.prefix);
        } else {
            out.append(text.substr(0, seq.valid));
            text.remove_prefix(seq.valid);
        }
    }
    return out;
}

std::size_t unicode_space_length(std::string_view text) {
    if (text.empty()) return 0;
    Sequence seq = read_sequence(text);
    return seq.valid != 0 && is_unicode_space(decode(text, seq.valid)) ? seq.valid : 0;
}

bool is_invisible_control(char32_t c) {
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        Sequence seq = read_sequence(text);
        if (seq.valid == 0 || !is_unicode_space(decode(text, seq.valid))) break;
        text.remove_prefix(seq.valid);
    }
    while (!text.empty()) {
        // Find the start of the last sequence.
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes, the most a character has. In "a" C2 A0
        // it reaches C2, and the no-break space is then cut off whole.
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::string_view last = text.substr(start);
        Sequence seq = read_sequence(last);
        // Stray continuation bytes make `last` longer than its valid sequence, or leave none
        // valid; trimming stops there and decode is not reached.
        if (seq.valid != last.size() || !is_unicode_space(decode(last, seq.valid))) break;
        text.remove_suffix(last.size());
    }
    return text;
}

Utf8Char first_utf8_char(std::string_view text) {
    Sequence seq = read_sequence(text);
    if (seq.valid == 0) return {U'\uFFFD', text.substr(0, seq.prefix)};
    return {decode(text, seq.valid), text.substr(0, seq.valid)};
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which could wrap. With 1844674407370955161 read so
        // far, a 5 still fits and gives the largest value; a 6 lowers the limit by one and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string percent_encode(std::string_view bytes, std::string_view also_plain) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved || also_plain.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // A char may be signed, and a negative one shifted right would index outside `digits`.
            auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes from 80 up stay as they are, so UTF-8 text keeps its other characters whole.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t at = text.find(separator);
        // At the last piece `at` is npos, and substr then takes all that is left, which may be
        // empty.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

}  // namespace dropvane
