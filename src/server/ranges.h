#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/http.h"

// Byte ranges of a download: what a "Range" header asks, and the parts of an answer that
// say what it carries (200 or 206, "Content-Range", 416).

namespace dropvane {

// What a Range header asks of a body.
struct RangeRequest {
    enum class Kind { whole, range, unsatisfiable };

    Kind kind = Kind::whole;
    std::uint64_t first = 0;  // inclusive positions; first <= last < size for a range
    std::uint64_t last = 0;

    bool operator==(const RangeRequest&) const = default;
};

// Only the first range of a list counts; a unit other than bytes asks for the whole body.
RangeRequest parse_range(std::string_view value, std::uint64_t size);

// True when the first range of a Range value asks for everything from a position on
// ("bytes=N-"), as a download that resumes does.
bool asks_from_position_on(std::string_view value);

// What the request's "Range" header asks of a body of `size` bytes: the whole without one.
RangeRequest requested_range(const Request& request, std::uint64_t size);

// The part of a body that an answer carries: all of it, or the one range asked for.
struct BodySpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;   // one past the last byte
    std::uint64_t size = 0;  // of the whole body
    bool partial = false;

    std::uint64_t length() const { return end - first; }
};

// The part of a body of `size` bytes that `range` asks for. Nothing when it asks for none
// of it: the request is then answered 416 with the body's size, and with `etag` when the
// body has one.
std::optional<BodySpan> span_or_refuse(Request& request, const RangeRequest& range, std::uint64_t size,
                                       std::string_view etag = {});

// Sets the status of `head` (206 for a range, else 200), "Content-Range" and the length.
// Called after the answer's other fields, which go out before these.
void set_span(ResponseHead& head, const BodySpan& span);

}  // namespace dropvane
