/*
 * Turns a Range header into a span of a body and writes that span into an answer's head.
 * requested_range parses the header against the body's size, span_or_refuse changes the inclusive
 * last position into an exclusive end, and set_span changes it back for "Content-Range". When
 * span_or_refuse gives nothing it has already sent the 416, so the caller must not answer again.
 */
#include "server/ranges.h"

#include <algorithm>
#include <string>

#include "util/text.h"

namespace dropvane {

RangeRequest parse_range(std::string_view value, std::uint64_t size) {
    using Kind = RangeRequest::Kind;
    value = trim_unicode_space(value);
    if (!value.starts_with("bytes=")) return {};
    value.remove_prefix(6);
    value = trim_unicode_space(value.substr(0, value.find(',')));
    std::size_t dash = value.find('-');
    // An empty body has no byte to give, so a range of it is refused; this also keeps size - 1
    // below from wrapping around.
    if (dash == std::string_view::npos || size == 0) return {Kind::unsatisfiable};
    std::string_view first_text = value.substr(0, dash), last_text = value.substr(dash + 1);
    std::optional<std::uint64_t> first, last;
    if (!first_text.empty() && !(first = parse_unsigned_decimal(first_text))) return {Kind::unsatisfiable};
    if (!last_text.empty() && !(last = parse_unsigned_decimal(last_text))) return {Kind::unsatisfiable};

    if (first) {
        // Of 1000 bytes, "200-" and "200-5000" both end at 999, while "500-200" ends before it
        // starts and is refused.
        std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
        if (*first >= size || end < *first) return {Kind::unsatisfiable};
        return {Kind::range, *first, end};
    }
    // "-N": the last N bytes.
    if (!last || *last == 0) return {Kind::unsatisfiable};
    // Of 1000 bytes, "-200" gives 800 to 999; "-5000" asks for more than there is and gives 0 to
    // 999, still as a range.
    return {Kind::range, *last < size ? size - *last : 0, size - 1};
}

bool asks_from_position_on(std::string_view value) {
    value = trim_unicode_space(value);
    if (!value.starts_with("bytes=")) return false;
    value.remove_prefix(6);
    value = trim_unicode_space(value.substr(0, value.find(',')));
    // Something must stand before the dash: "5-" passes, while "-" and "-5" do not.
    return value.size() >= 2 && value.ends_with('-') && parse_unsigned_decimal(value.substr(0, value.size() - 1));
}

RangeRequest requested_range(const Request& request, std::uint64_t size) {
    auto value = header_value(request, "Range");
    return value ? parse_range(*value, size) : RangeRequest{};
}

std::optional<BodySpan> span_or_refuse(Request& request, const RangeRequest& range, std::uint64_t size,
                                       std::string_view etag) {
    switch (range.kind) {
    case RangeRequest::Kind::whole: return BodySpan{0, size, size, false};
    case RangeRequest::Kind::range: return BodySpan{range.first, range.last + 1, size, true};
    case RangeRequest::Kind::unsatisfiable: break;
    }
    Response refusal(http::status::range_not_satisfiable, 11);
    refusal.set(http::field::content_range, "bytes */" + std::to_string(size));
    if (!etag.empty()) refusal.set(http::field::etag, etag);
    request.send(refusal);
    return std::nullopt;
}

void set_span(ResponseHead& head, const BodySpan& span) {
    head.result(span.partial ? http::status::partial_content : http::status::ok);
    if (span.partial) {
        head.set(http::field::content_range, "bytes " + std::to_string(span.first) + "-" +
                                                 std::to_string(span.end - 1) + "/" + std::to_string(span.size));
    }
    head.content_length(span.length());
}

}  // namespace dropvane
