#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/limits.h"
#include "folders/crc_cache.h"
#include "folders/walk.h"
#include "folders/work_stop.h"
#include "zipstream/zip_stream_writer.h"

namespace dropvane {

// One entry of a planned archive. Its place on disk is its parent folder's place and
// `disk_name`; an entry that is its own parent is a folder opened at one of the plan's
// `roots`. A folder whose name the archive cannot store is kept (not `stored`) so that its
// children can still be found, as is each folder on the way to a chosen file or sub-folder
// (`only_opens`: what else it holds is no part of the archive).
struct PlannedEntry {
    std::string name;       // the archive name, as stored
    std::string disk_name;  // the name inside its parent folder; empty for a root
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // a folder's: when its entries last changed
    EntryTime time;                // as stored, fixed when planned
    std::uint32_t parent = 0;      // index of the folder holding it
    bool directory = false;
    bool stored = true;
    std::uint32_t root = 0;  // a root's index into the plan's roots
    bool only_opens = false;
};

// A folder's archive laid out before any content is read: the entries the walk of
// add_folder would write, in its order, and the archive's exact length. Only the CRC-32
// values are left to be found while sending.
struct FolderPlan {
    std::vector<std::filesystem::path> roots;
    std::vector<PlannedEntry> entries;
    std::uint64_t length = 0;
    std::string etag;                   // strong, quoted: changes with any name, size or time
    std::int64_t last_modified_ns = 0;  // the newest entry's time, folders' too, as stored
    std::int64_t planned_ns = 0;        // when the planning began, as file times count
};

// Plans the archive of the folder at `dir_path` with its entries under `archive_name`, as
// add_folder writes it, opening every file once to make sure it can be read. Nothing
// when the folder or a folder below it cannot be listed (the archive would stop there),
// when the budget (app/limits.h) runs out, which a folder's listing counts against as it
// is read, or when `stop` is requested.
std::optional<FolderPlan> plan_folder(const std::filesystem::path& dir_path, std::string_view archive_name,
                                      const PlanBudget& budget = {}, const WorkStop& stop = {});

// The same for an archive of several items, in the given order, under one budget, named
// `archive_name` (which the ETag holds). Nothing also when a source's steps cannot be
// followed; a chosen file that cannot be opened is left out, as the walk leaves out files.
// The sources' archive names must differ.
std::optional<FolderPlan> plan_archive(const std::vector<ArchiveSource>& sources, std::string_view archive_name,
                                       const PlanBudget& budget = {}, const WorkStop& stop = {});

// Writes the bytes [first, end) of the planned archive into `sink`: the same bytes the
// walk writes for a folder that has not changed. CRC-32 values needed before their
// file's data has gone by in this range come from `crcs`, else from reading the file;
// every CRC learnt from a whole file goes into `crcs`, and a file that another range is
// reading for its CRC meanwhile is not read twice. Fails, with what was written so far
// left in the sink, when a file no longer has its planned size and time (std::errc::io_error),
// cannot be opened or read, or when `stop` is requested.
std::error_code write_planned_range(const FolderPlan& plan, std::uint64_t first, std::uint64_t end, ByteSink& sink,
                                    CrcCache& crcs, const WorkStop& stop = {});

// Whether every folder of the plan still holds the entries it held when planned (none
// added, removed or renamed). A file changed in place shows only when it is sent. A folder
// that changed within a second before the planning may have changed again within the same
// tick of the file system's clock, so it never counts as unchanged.
bool folders_unchanged(const FolderPlan& plan);

// The bytes that sending [first, end) of the planned archive would read from files only to
// learn CRC values that `crcs` does not hold: the files whose data descriptor or central
// record falls in the range and whose data it does not send whole.
std::uint64_t crc_reading_for_range(const FolderPlan& plan, std::uint64_t first, std::uint64_t end, CrcCache& crcs);

}  // namespace dropvane
