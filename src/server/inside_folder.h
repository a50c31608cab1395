#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/context.h"
#include "server/http.h"
#include "server/url.h"

// What lies inside a shared folder, as a phone looks into it: a folder's listing, and a
// file or a sub-folder's archive, each found by entry names from the shared folder down.

namespace dropvane {

// Whether a phone may name `name` inside a shared folder: UTF-8; not empty, "." or "..";
// no "/", "\" or NUL (so no separator that came encoded, and no absolute path); no ":" (a
// drive or a stream on Windows); no name Windows takes for a device.
bool is_requestable_name(std::string_view name);

// The entry names that the percent-encoded `segments` give; nothing when one of them is not
// requestable.
std::optional<std::vector<std::string>> requested_names(Segments segments);

// Answers "api/dir/<id>/<names...>" with the listing of that folder inside the shared folder
// <id>: its folders, then its files, each in byte order of names; links to files as files,
// links to folders, pipes and devices left out, as the archive leaves them. `from` in the
// query pages through a long listing.
void serve_folder_listing(Request& request, const ServerContext& context, Segments segments, const Query& query);

// Answers "in/<id>/<names...>" with that file inside the shared folder <id> (whole or one
// range), or that sub-folder's archive.
void serve_inside_download(Request& request, const ServerContext& context, Segments segments, const Query& query);

}  // namespace dropvane
