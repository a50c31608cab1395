#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dirs.h"
#include "zipstream/zip_stream_writer.h"

namespace dropvane {

struct NamedEntry {
    std::string archive_name;  // valid UTF-8, as stored
    platform::DirEntry entry;
};

// The listing of `dir` in the walk's order: sorted by the UTF-8 bytes of the names as they
// will be stored under `parent_name`; names that only differ in invalid bytes keep the file
// system's byte order between them. At most `most` entries are listed.
std::vector<NamedEntry> sorted_entries(platform::Directory& dir, std::string_view parent_name,
                                       std::size_t most = SIZE_MAX);

// One item at the top of an archive: the folder that `steps` lead to from `base`, with all
// it holds, or the `file` in that folder. Each step is one entry name, opened as a real
// folder, never through a link, so nothing outside `base` can be reached.
struct ArchiveSource {
    std::filesystem::path base;
    std::vector<std::string> steps;
    std::string file;  // empty for a folder
    std::string archive_name;
};

// Writes each source into `writer` in turn, a folder as add_folder writes it under its
// archive name, a file as the one entry of that name (left out when it cannot be opened).
// Fails as add_folder does, and when a source's steps cannot be followed.
std::error_code add_sources(ZipStreamWriter& writer, const std::vector<ArchiveSource>& sources);

// Writes the folder at `dir_path` into `writer` under the name `archive_name`: the
// folder's own entry, then its entries in byte order of their names, each subfolder
// complete before the next sibling. Links to files are stored with their target's
// content; links to folders, pipes, sockets, devices and files that cannot be opened
// are left out. Fails on the first folder that cannot be listed, file that fails while
// being read, or write that the writer's sink refuses.
std::error_code add_folder(ZipStreamWriter& writer, const std::filesystem::path& dir_path,
                           std::string_view archive_name);

// The name under which a shared folder's entries are stored: `item_name` without empty,
// "." and ".." segments, so no entry can start with "/" or climb out of the archive's
// folder. A name with nothing left (a shared "/") becomes "folder".
std::string archive_root_name(std::string_view item_name);

// Whether `name` names one entry of a folder, never the folder itself, its parent or a path.
bool is_single_entry_name(std::string_view name);

// The bytes of the regular files below `dir_path`, without following links; a subfolder
// that cannot be read counts as empty. Nothing when `dir_path` itself cannot be read, or
// once `stop` is requested.
std::optional<std::uint64_t> count_folder_size(const std::filesystem::path& dir_path, std::stop_token stop = {});

}  // namespace dropvane
