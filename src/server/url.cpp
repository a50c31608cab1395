/*
 * Turns the text of a request's address into parts that handlers can use: a decoded query map, and
 * path segments that are still encoded. The segments are views into the caller's path, which must
 * outlive them.
 */
#include "server/url.h"

#include "util/text.h"

namespace dropvane {

std::string url_decode(std::string_view text, bool plus_means_space) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text, so a trailing "%4" stays literal; "%41" gives 4 *
        // 16 + 1 = 65, "A".
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += (c == '+' && plus_means_space) ? ' ' : c;
    }
    // Repaired only once all bytes are joined, since one character may span several escapes.
    return to_valid_utf8(bytes);
}

Query parse_query(std::string_view query_string) {
    Query query;
    while (true) {
        std::size_t amp = query_string.find('&');
        std::string_view piece = query_string.substr(0, amp);
        std::size_t equals = piece.find('=');
        std::string_view key = piece.substr(0, equals);
        if (!key.empty()) {
            std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
            // Decoded after the split, so "%26" in a value stays data; a repeated key keeps its
            // last value.
            query.insert_or_assign(url_decode(key, true), url_decode(value, true));
        }
        if (amp == std::string_view::npos) break;
        query_string.remove_prefix(amp + 1);
    }
    return query;
}

std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> segments = split(path, '/');
    std::erase_if(segments, [](std::string_view piece) { return piece.empty(); });
    return segments;
}

}  // namespace dropvane
