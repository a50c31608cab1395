#pragma once

#include <string>
#include <string_view>

#include "server/http.h"

// What every download's answer says of its body before any range or length: its type, the
// name it is saved under, whether ranges of it are taken, and that it is not to be cached.

namespace dropvane {

// The name in plain ASCII for clients that do not read the encoded form: each other
// character, the quotation mark and the backslash become "_".
std::string ascii_fallback_name(std::string_view name);

// The value of "Content-Disposition" for a download saved under `name`.
std::string content_disposition(std::string_view name);

// A 200 head with "Content-Type", "Content-Disposition", "Accept-Ranges" when `takes_ranges`,
// and "Cache-Control: no-store", in that order; set_span (server/ranges.h) adds the rest.
ResponseHead download_head(std::string_view content_type, std::string_view disposition, bool takes_ranges);

}  // namespace dropvane
