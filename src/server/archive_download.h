#pragma once

#include <string>
#include <vector>

#include "app/state.h"
#include "folders/folder_plan.h"
#include "server/download_watch.h"
#include "server/http.h"

namespace dropvane {

// Answers a download of the shared folder `item` with its archive, built while it is sent.
// The archive is planned first, so that it goes out with its length, an ETag and ranges; a
// folder beyond the planning budget goes out unsized as it is walked. An archive that
// cannot be completed (a file that changed since planning, a folder that cannot be read)
// ends the connection short of its length or without the closing chunk, so the phone sees
// a failed download rather than a damaged file. A plan is shared with the other requests
// of the folder (folders/plan_cache.h); the planning and unsized walks that `client` may
// start are capped (app/limits.h), and its leaving stops them.
void serve_folder_download(Request& request, const ShareItem& item, DownloadWatch& watch, const std::string& client);

// The same for the archive of `sources` (several items, or a folder inside a shared folder),
// sent as `name` with ".zip".
void serve_sources_archive(Request& request, const std::vector<ArchiveSource>& sources, const std::string& name,
                           DownloadWatch& watch, const std::string& client);

}  // namespace dropvane
