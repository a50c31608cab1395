#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/state.h"
#include "platform/pipe.h"
#include "server/http.h"

namespace dropvane {

// The body of a folder download's producer thread: writes the archive of the folder at
// `path`, its entries under `name`, into `write_end`, then closes it. `complete` is set
// before the close when the whole archive went out, so the reader can tell a finished
// archive from one cut short (a folder that could not be listed, a file that failed while
// being read). It ends at its first failed write once the reader has closed its end.
void zip_producer(std::string name, std::filesystem::path path, platform::PipeWriter write_end,
                  std::shared_ptr<std::atomic<bool>> complete);

// Answers a download of the folder `item` with its archive, built while it is sent and so
// of unknown length. `disposition` is the Content-Disposition value. An archive that
// cannot be completed ends the connection without the closing chunk, so the phone sees
// a failed download rather than a damaged file.
void serve_folder_download(Request& request, const ShareItem& item, std::string_view disposition);

}  // namespace dropvane
