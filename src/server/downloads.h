#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/state.h"
#include "server/context.h"
#include "server/http.h"
#include "server/url.h"

// The download route: the shared item an address names, sent as a file or a folder's
// archive (server/file_download.h, server/archive_download.h).

namespace dropvane {

// The id in a download address: an unsigned 32-bit decimal number, else 0, which no item has.
std::uint32_t parse_item_id(std::string_view text);

// The shared item of `id`, copied so that a transfer goes on when it leaves the list; else
// the request is answered (403 on a link that only receives, 404 for no such item).
std::optional<ShareItem> shared_item_or_refuse(Request& request, const SharedState& state, std::uint32_t id);

// Answers "f/<id>/..." with the shared item of that id.
void serve_download(Request& request, const ServerContext& context, Segments segments, const Query& query);

}  // namespace dropvane
