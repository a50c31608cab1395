#pragma once

#include "app/state.h"
#include "platform/files.h"
#include "server/download_watch.h"
#include "server/http.h"

namespace dropvane {

// Answers a download of the shared file `item`: whole or one range of it, with its length.
void serve_file_download(Request& request, const ShareItem& item, DownloadWatch& watch);

// The same for a file opened already, sent as `name`.
void serve_open_file(Request& request, platform::File& file, std::string_view name, DownloadWatch& watch);

}  // namespace dropvane
