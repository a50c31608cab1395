#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "folders/folder_plan.h"
#include "platform/pipe.h"
#include "zipstream/zip_stream_writer.h"

namespace dropvane {

// The producer's pipe: room for four whole writes of the archive writer, so that the
// producer and the sending side rarely wait for each other.
constexpr std::size_t producer_pipe_capacity = 4 * ZipStreamWriter::buffer_size;

// The body of a folder download's producer thread: writes the archive of the folder at
// `path`, its entries under `name`, into `write_end`, then closes it. `complete` is set
// before the close when the whole archive went out, so the reader can tell a finished
// archive from one cut short (a folder that could not be listed, a file that failed while
// being read). It ends at its first failed write once the reader has closed its end.
void zip_producer(std::string name, std::filesystem::path path, platform::PipeWriter write_end,
                  std::shared_ptr<std::atomic<bool>> complete);

// The same for the archive of several sources (add_sources).
void sources_zip_producer(std::vector<ArchiveSource> sources, platform::PipeWriter write_end,
                          std::shared_ptr<std::atomic<bool>> complete);

// The same for a planned archive: writes its bytes [first, end) into `write_end`, with the
// program's CRC cache. Ends early, without setting `complete`, when a file changed after
// planning (the program's plan cache then forgets the plan), a stop is requested or
// `peer_gone` says the phone has left (also while the producer only reads files for
// their CRC values, writing nothing).
void planned_zip_producer(std::stop_token stop, std::shared_ptr<const FolderPlan> plan, std::uint64_t first,
                          std::uint64_t end, std::function<bool()> peer_gone, platform::PipeWriter write_end,
                          std::shared_ptr<std::atomic<bool>> complete);

}  // namespace dropvane
