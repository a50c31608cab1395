#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/clock.h"
#include "app/device.h"
#include "app/inbox.h"
#include "app/limits.h"

// The uploads the phones have begun in this run, and how far each has come.

namespace dropvane {

// Byte ranges, first -> end, disjoint.
using ByteRanges = std::map<std::uint64_t, std::uint64_t>;

// Adds [first, end) to `covered` and returns how many of its bytes were not covered yet.
std::uint64_t cover_range(ByteRanges& covered, std::uint64_t first, std::uint64_t end);

// `unix_ms` when a file could have been changed then, seen at `now_ms`; else nothing, and
// the file keeps the time it arrived.
std::optional<std::int64_t> plausible_file_time(std::optional<std::uint64_t> unix_ms, std::int64_t now_ms);

// One upload. Reached outside its table only to read: the table keeps its counts in step.
//
// Three counts tell how far it has come, each for its own reader:
// - `got`, the length of `covered`: the bytes held, each counted once however often a chunk
//   brought it. What a resumed upload and "done" go by, so a file never completes with a hole.
// - `arrived`: every byte stored into the part file, repeats included, raised by the requests
//   that write it without the lock. What the speed is measured on.
// - `settled`: the part of `arrived` whose chunks have ended; the rest is on its way into
//   `got`, and the page counts it as held so that its bar moves within a chunk.
struct UploadEntry {
    std::string id;
    std::string name;  // as the phone named it, made safe
    // A file sent inside a folder: the page's id of its batch, and its folders as sent, made
    // safe (the chosen folder first); both empty for a file sent alone.
    std::string batch;
    std::vector<std::string> folder;
    std::filesystem::path part_path;
    std::optional<std::filesystem::path> final_path;  // once stored
    std::uint64_t total = 0;
    // The time of the file's last change on the phone, ms since 1970, when it is plausible.
    std::optional<std::int64_t> modified_ms;
    bool done = false;
    std::string client;  // the key of the client that began it
    Device device;       // what its browser says it is
    MonotonicClock::time_point last_chunk;

    ByteRanges covered;
    std::uint64_t got = 0;
    // The part file has its room taken up to here: in step with the chunks, never ahead of
    // the ones admitted.
    std::uint64_t reserved_to = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> arrived = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t settled = 0;
    // Chunks noted in the record beside the part file (server/upload_record.h).
    std::size_t recorded_chunks = 0;
    // Why its last chunk could not be stored, for the desktop page: "disk_full" (with the
    // disk's free bytes then), "write_failed" or "save_failed"; empty once a chunk is stored.
    std::string failure;
    std::uint64_t free_bytes = 0;
    RateMeter meter;

    // The bytes held with those on their way, as the page shows them.
    std::uint64_t got_with_arriving() const;
    // Room taken in the part file and not yet written.
    std::uint64_t unwritten() const;
};

// Whether a chunk's room could be taken on the disk.
enum class Reservation { taken, no_space, over_budget };

// The uploads by id, in the order they began, with the count of unfinished ones by client
// kept beside them so that no request walks them all.
class UploadTable {
public:
    const UploadEntry* find(const std::string& id) const;
    // Whether `client` may begin another upload: unfinished ones are each a part file and a
    // line in the desktop page's state.
    bool room_for(const std::string& client, const LoadCaps& caps) const;
    // Adds `entry`, unfinished, as the newest; an id the table holds already keeps its upload.
    const UploadEntry& begin(UploadEntry entry);
    // Adds `entry`, unfinished, as a run before this one left it: its bytes held and its
    // room taken as the entry says. An id the table holds already keeps its upload.
    void restore(UploadEntry entry);
    // One more chunk of the upload is noted in the record beside its part file.
    void note_recorded(const std::string& id);
    // An upload taken back after a restart, whose record does not say where it goes, learns
    // it from its next chunk: a file sent inside a folder names its batch and folders on each.
    void learn_folder(const std::string& id, const std::string& batch, const std::vector<std::string>& folder);
    // Takes room in the upload's part file up to `end` (past the room it holds), if the
    // disk has it within `spare` (its free bytes above the floor, of which the room already
    // taken and not yet written counts as gone) and the client's and everyone's budget of
    // unwritten bytes leave it.
    Reservation reserve(const std::string& id, std::uint64_t end, std::uint64_t spare, const LoadCaps& caps);
    // A chunk of the upload came at `now`: it is given up only a stale_upload_age after its last.
    void note_chunk(const std::string& id, MonotonicClock::time_point now);

    // A chunk that wrote `written` bytes has ended, stored whole or not: they are no longer on
    // their way.
    void settle(const std::string& id, std::uint64_t written, MonotonicClock::time_point now);
    // The bytes [first, end) are in the part file; true once every byte of the upload is.
    bool cover(const std::string& id, std::uint64_t first, std::uint64_t end);
    // The upload is stored at `final_path`, done; past kept_finished_uploads, the client
    // that holds the most finished ones forgets its oldest.
    void stored(const std::string& id, std::filesystem::path final_path);

    // The number to try first for the next copy of a name, by the name's path: the search for
    // a free name starts where the last one for it ended.
    std::uint64_t& next_copy_number(const std::string& name_path);

    // Gives up the uploads that no chunk has reached for stale_upload_age (at most one look
    // every stale_upload_sweep_interval) and returns their part files, for the caller to delete.
    std::vector<std::filesystem::path> drop_stale(MonotonicClock::time_point now);
    // The upload's last chunk failed: `failure` as UploadEntry names it. A first chunk that
    // failed begins the upload (with nothing held) so that the desktop page shows it, if the
    // caps leave room for it.
    void note_failure(UploadEntry entry, std::string failure, std::uint64_t free_bytes, const LoadCaps& caps);
    // Forgets an upload under way, as if it had never begun.
    void forget(const std::string& id);
    // Forgets the uploads that are done.
    void clear_done();
    // Notes how much of each unfinished upload has arrived, for its speed.
    void sample_rates(MonotonicClock::time_point now);

    std::vector<const UploadEntry*> newest_first() const;
    // The part files of the uploads under way.
    std::vector<std::filesystem::path> unfinished_parts() const;

private:
    void forget_unfinished(const UploadEntry& entry);
    // Moves the entry's share of the unwritten bytes from `before` to what it is now.
    void recount_unwritten(const UploadEntry& entry, std::uint64_t before);

    std::unordered_map<std::string, UploadEntry> uploads_;
    std::vector<std::string> upload_order_;  // oldest first
    std::unordered_map<std::string, std::size_t> unfinished_by_client_;
    std::size_t unfinished_ = 0;
    // Finished uploads by client, oldest first: past kept_finished_uploads the client that
    // holds the most gives up its oldest.
    std::unordered_map<std::string, std::deque<std::string>> finished_by_client_;
    std::size_t finished_ = 0;
    std::unordered_map<std::string, std::uint64_t> unwritten_by_client_;
    std::uint64_t unwritten_ = 0;
    MonotonicClock::time_point next_stale_sweep_{};
    std::unordered_map<std::string, std::uint64_t> next_copy_numbers_;
};

}  // namespace dropvane
