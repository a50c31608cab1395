#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "server/context.h"
#include "server/http.h"
#include "server/url.h"

// One download of several shared items, as one archive.

namespace dropvane {

// The item ids of a choice as its address writes them ("3-7-12"), in ascending order without
// repeats, so that the same choice always names the same archive; nothing when a piece is
// not an id or there are none or too many (app/limits.h).
std::optional<std::vector<std::uint32_t>> parse_chosen_ids(std::string_view text);

// The names the chosen items take at the top of their archive, in order: each item's own,
// with " (2)", " (3)"… before a file's extension, or after a folder's name, where an earlier
// one took it already (letter case aside, as Windows and macOS unpack).
std::vector<std::string> top_names(const std::vector<ShareItem>& items);

// Answers "sel/<ids>/..." with the archive of those items, named after the computer and
// their count; a choice that names an item no longer shared is refused with 404 and a
// text for the user.
void serve_chosen_download(Request& request, const ServerContext& context, Segments segments, const Query& query);

}  // namespace dropvane
