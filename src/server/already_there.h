#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/context.h"
#include "server/http.h"
#include "server/url.h"

// Files a phone sends again: the computer tells which it holds complete already, so that
// their bytes are not sent twice and no copy is stored beside them.

namespace dropvane {

// True when the computer holds the file complete: where it stored it when it was received
// before, or in `place` (the phone's folder) under `name`, of this size and date; a file sent
// inside a folder is one received before in folders of the same names (`folder`, as
// folder_path_segments gives them), or one under them in `place`. A file without a date is
// never taken for one held.
bool already_there(const ServerContext& context, const std::filesystem::path& place,
                   const std::vector<std::string>& folder, const std::string& name, std::uint64_t size,
                   std::optional<std::int64_t> modified_ms);

// Answers, for the files of the body ({"files":[{"m":<date>,"n":<name>,"p":<folder>,"s":<size>},...],
// "p" only for a file sent inside a folder),
// which the computer holds already: {"there":[<bool>,...]}.
void handle_there(Request& request, const ServerContext& context, Segments segments, const Query& query);

}  // namespace dropvane
