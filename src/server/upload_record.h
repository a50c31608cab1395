#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/uploads.h"
#include "server/context.h"
#include "util/result.h"

// Beside each part file, the chunks it holds, so that an upload survives a restart of the
// program: written as each chunk is counted, read back at the start, every chunk checked
// against the part file before its bytes count again.

namespace dropvane {

// One counted chunk: [first, end) of the part file, with the CRC-32 its bytes had.
struct RecordedChunk {
    std::uint64_t first = 0, end = 0;
    std::uint32_t crc = 0;

    bool operator==(const RecordedChunk&) const = default;
};

// What the record says of its upload.
struct UploadRecord {
    std::string name;
    std::string client;
    std::uint64_t total = 0;
    std::optional<std::int64_t> modified_ms;
    std::vector<RecordedChunk> chunks;
};

// The record's path beside the part file of upload `id`.
std::filesystem::path upload_record_path(const std::filesystem::path& recv_dir, std::string_view id);

// The record as its text gives it: its first line the upload, then one line per chunk. A
// last line cut short (the program ended while writing it) is left out, and so is a chunk
// that ends past the total; nothing when the first line is not an upload's.
std::optional<UploadRecord> parse_upload_record(std::string_view text);

// Notes the chunk [first, end) of `entry` with its CRC-32 in the record, beginning the
// record with its first chunk; true when it is noted. Under the state's lock, so that it
// never lands after the record has been removed. Past max_recorded_chunks a chunk is left
// out: after a restart it is sent again. A failure to write leaves the same.
bool record_chunk(const UploadEntry& entry, const std::filesystem::path& recv_dir, const RecordedChunk& chunk);

// The CRC-32 of the `size` bytes at `offset` as the part file holds them.
Result<std::uint32_t> stored_crc(const std::filesystem::path& part_path, std::uint64_t offset, std::uint64_t size);

// Takes back, at the start, the uploads whose records lie in the receive folder: each
// chunk whose bytes in the part file still have its CRC-32 counts as held again, the others
// are left for the phone to send again (and out of the record, which is written anew).
// A record without its part file, or that cannot be read, is removed.
void restore_uploads(const SharedState& state);

// Runs restore_uploads on a thread of its own, so that a receive folder that does not answer
// never holds up the start; until it is done, wait_for_restored_uploads waits.
std::jthread start_restoring_uploads(SharedState state);
// Returns once no restore is under way: a chunk, a question about an upload or the sweep of
// part files must not come before the uploads of the last run are taken back.
void wait_for_restored_uploads();

}  // namespace dropvane
