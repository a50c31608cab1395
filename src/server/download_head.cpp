/*
 * Makes the header fields shared by downloads; content_disposition gives the saved name twice, in
 * plain ASCII and percent-encoded, and its result is meant to be passed to download_head.
 */
#include "server/download_head.h"

#include "util/text.h"

namespace dropvane {

std::string ascii_fallback_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        Utf8Char c = first_utf8_char(name);
        name.remove_prefix(c.bytes.size());
        // Works by whole characters, so one of several bytes becomes a single "_": Zoë "1".txt
        // turns into Zo_ _1_.txt. The quotation mark would otherwise end the quoted value early.
        bool keep = c.code_point == ' ' ||
                    (c.code_point > 0x20 && c.code_point < 0x7F && c.code_point != '"' && c.code_point != '\\');
        out += keep ? static_cast<char>(c.code_point) : '_';
    }
    return out;
}

std::string content_disposition(std::string_view name) {
    return "attachment; filename=\"" + ascii_fallback_name(name) + "\"; filename*=UTF-8''" + percent_encode(name);
}

ResponseHead download_head(std::string_view content_type, std::string_view disposition, bool takes_ranges) {
    ResponseHead head(http::status::ok, 11);
    head.set(http::field::content_type, content_type);
    head.set(http::field::content_disposition, disposition);
    if (takes_ranges) head.set(http::field::accept_ranges, "bytes");
    head.set(http::field::cache_control, "no-store");
    return head;
}

}  // namespace dropvane
