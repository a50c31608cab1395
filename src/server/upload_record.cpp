/*
 * Keeps a text record beside an upload's part file, so that the upload can go on after the program
 * has ended in between. record_chunk adds a line with the byte range and checksum of a chunk;
 * restore_uploads later reads the records in the receive folder, checks their ranges against the
 * part files and puts the uploads it can take back into the shared state. A record is only a
 * claim: a range counts when the stored bytes still give its checksum. A count of running restores
 * lets wait_for_restored_uploads block until they have ended.
 */
#include "server/upload_record.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/limits.h"
#include "platform/crc32.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "server/file_names.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

// Guards restores_under_way, which is a count and not a flag so that a wait lasts until the last
// of several restores has ended.
std::mutex restore_mutex;
std::condition_variable restore_ended;
int restores_under_way = 0;

// Takes the digits off the front of `text` and leaves the rest for the caller to check. A sign, a
// leading space or a value beyond 64 bits gives nothing, and `text` then stays as it was.
std::optional<std::uint64_t> parse_number(std::string_view& text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// "<first> <end> <crc>"
std::optional<RecordedChunk> parse_chunk_line(std::string_view line) {
    auto first = parse_number(line);
    if (!first || !line.starts_with(' ')) return std::nullopt;
    line.remove_prefix(1);
    auto end = parse_number(line);
    if (!end || !line.starts_with(' ')) return std::nullopt;
    line.remove_prefix(1);
    auto crc = parse_number(line);
    // The end is exclusive: "0 10 7" covers bytes 0 to 9, and "10 10 7" is refused as empty. A
    // checksum of 4294967296 is refused too, as the cast to 32 bits would make it 0.
    if (!crc || !line.empty() || *crc > UINT32_MAX || *end <= *first) return std::nullopt;
    return RecordedChunk{*first, *end, static_cast<std::uint32_t>(*crc)};
}

std::string chunk_line(const RecordedChunk& chunk) {
    return std::to_string(chunk.first) + " " + std::to_string(chunk.end) + " " + std::to_string(chunk.crc) + "\n";
}

std::string header_line(const UploadRecord& record) {
    nlohmann::json header{{"c", record.client}, {"n", record.name}, {"t", record.total}};
    if (record.modified_ms) header["m"] = *record.modified_ms;
    // The dump is a single line, and a line break within a name is escaped, so the first newline
    // of a record always ends its header. Invalid UTF-8 is replaced, where the default would
    // throw.
    return header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Writes at the size just read, so appends to one path must not overlap: two could read the same
// size and write over each other.
std::error_code append_to(const fs::path& path, std::string_view text) {
    platform::File file = DV_TRY(platform::File::open(path, platform::File::Mode::write_create));
    std::uint64_t size = DV_TRY(file.size());
    std::error_code ec;
    file.write_at(size, text.data(), text.size(), ec);
    return ec;
}

// The record's chunks whose bytes the part file still holds, each once.
std::vector<RecordedChunk> checked_chunks(const fs::path& part_path, const UploadRecord& record) {
    std::vector<RecordedChunk> kept;
    for (const RecordedChunk& chunk : record.chunks) {
        // Looked up before the checksum, to spare reading the same range from disk again.
        bool repeat = std::find(kept.begin(), kept.end(), chunk) != kept.end();
        if (repeat) continue;
        Result<std::uint32_t> crc = stored_crc(part_path, chunk.first, chunk.end - chunk.first);
        if (!crc.is_error() && *crc == chunk.crc) kept.push_back(chunk);
    }
    return kept;
}

// A missing or unreadable file counts as not written within the age.
bool written_within(const fs::path& path, fs::file_time_type::duration age) {
    std::error_code ec;
    auto written = fs::last_write_time(path, ec);
    return !ec && written >= fs::file_time_type::clock::now() - age;
}

// The upload as its record and the checked chunks make it again; nothing when it
// cannot be taken back.
std::optional<UploadEntry> restored_entry(const fs::path& recv_dir, std::string_view id,
                                          const fs::path& record_path) {
    fs::path part_path = recv_dir / part_file_name(id);
    std::optional<platform::FileInfo> part = platform::stat_follow(part_path);
    std::optional<std::string> text = platform::read_small_file(record_path);
    std::optional<UploadRecord> record = text ? parse_upload_record(*text) : std::nullopt;
    if (!part || !part->is_regular || !record) return std::nullopt;

    UploadEntry entry;
    entry.id = std::string(id);
    entry.name = sanitize_file_name(record->name);
    entry.part_path = part_path;
    entry.total = record->total;
    entry.modified_ms = record->modified_ms;
    entry.client = record->client;
    entry.last_chunk = MonotonicClock::now();
    // The part file's blocks are taken already, up to its length.
    entry.reserved_to = std::min(part->size, record->total);
    record->chunks = checked_chunks(part_path, *record);
    for (const RecordedChunk& chunk : record->chunks) cover_range(entry.covered, chunk.first, chunk.end);
    // A file whose every byte is held was not stored only because the program ended first:
    // its last chunk is left for the phone to send again, and that stores it as any last chunk.
    if (!record->chunks.empty() && entry.covered.size() == 1 && entry.covered.begin()->first == 0 &&
        entry.covered.begin()->second >= entry.total) {
        // With a total of 100 and chunks 0-50 and 50-100, the second is dropped: 0-50 stays
        // covered, got becomes 50, and the phone has 50-100 left to send.
        const RecordedChunk last =
            *std::max_element(record->chunks.begin(), record->chunks.end(),
                              [](const RecordedChunk& a, const RecordedChunk& b) { return a.end < b.end; });
        std::erase(record->chunks, last);
        entry.covered.clear();
        for (const RecordedChunk& chunk : record->chunks) cover_range(entry.covered, chunk.first, chunk.end);
    }
    // Summed over the covered ranges, not the chunks, because chunks may overlap and would count
    // shared bytes twice.
    for (const auto& [first, end] : entry.covered) entry.got += end - first;
    entry.recorded_chunks = record->chunks.size();

    // Written anew so that the file holds just the chunks kept above, in step with
    // recorded_chunks. Repeats, failed chunks and a line cut off in the middle are gone before
    // record_chunk appends again.
    std::string rewritten = header_line(*record);
    for (const RecordedChunk& chunk : record->chunks) rewritten += chunk_line(chunk);
    if (platform::write_file_atomic(record_path, rewritten)) return std::nullopt;
    platform::hide_part_file(record_path);
    return entry;
}

}  // namespace

fs::path upload_record_path(const fs::path& recv_dir, std::string_view id) {
    return recv_dir / upload_record_name(id);
}

// A bad header makes the whole record useless and gives nothing, while a bad chunk line is merely
// skipped: that range is then sent again. Text after the last newline is ignored, as an append
// that was cut short may have left it.
std::optional<UploadRecord> parse_upload_record(std::string_view text) {
    std::size_t header_end = text.find('\n');
    if (header_end == std::string_view::npos) return std::nullopt;
    UploadRecord record;
    try {
        nlohmann::json header = nlohmann::json::parse(text.substr(0, header_end));
        record.name = header.at("n").get<std::string>();
        record.client = header.at("c").get<std::string>();
        // A negative number would convert without complaint.
        if (!header.at("t").is_number_unsigned()) return std::nullopt;
        record.total = header.at("t").get<std::uint64_t>();
        if (header.contains("m")) record.modified_ms = header.at("m").get<std::int64_t>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    text.remove_prefix(header_end + 1);
    for (std::size_t line_end; (line_end = text.find('\n')) != std::string_view::npos;) {
        auto chunk = parse_chunk_line(text.substr(0, line_end));
        if (chunk && chunk->end <= record.total) record.chunks.push_back(*chunk);
        text.remove_prefix(line_end + 1);
    }
    return record;
}

// Returns false when the chunk was not recorded, be it for the limit or a failed write. The entry
// is const here, so the caller must raise recorded_chunks after a success: while it is 0, each
// call removes the record and begins it with a new header.
bool record_chunk(const UploadEntry& entry, const fs::path& recv_dir, const RecordedChunk& chunk) {
    if (entry.recorded_chunks >= max_recorded_chunks) return false;
    fs::path path = upload_record_path(recv_dir, entry.id);
    std::string text;
    if (entry.recorded_chunks == 0) {
        text = header_line(UploadRecord{entry.name, entry.client, entry.total, entry.modified_ms, {}});
        // A record of an earlier upload of this id would give this one its chunks.
        (void)platform::remove_file(path);
    }
    text += chunk_line(chunk);
    bool first = entry.recorded_chunks == 0;
    if (append_to(path, text)) return false;
    if (first) platform::hide_part_file(path);
    return true;
}

// Reads the range in pieces of at most upload_buffer_size and carries the checksum from one to the
// next, so memory use does not grow with the range.
Result<std::uint32_t> stored_crc(const fs::path& part_path, std::uint64_t offset, std::uint64_t size) {
    platform::File part = DV_TRY(platform::File::open(part_path, platform::File::Mode::read));
    std::size_t buffer_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, upload_buffer_size));
    auto buffer = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(buffer_size, 1));
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < size;) {
        std::error_code ec;
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer_size));
        std::size_t n = part.read_at(offset + done, buffer.get(), want, ec);
        if (ec) return ec;
        // The file ends before the range does. This must be an error, or the loop would never
        // finish.
        if (n == 0) return std::make_error_code(std::errc::io_error);
        crc = platform::crc32(crc, buffer.get(), n);
        done += n;
    }
    return crc;
}

std::jthread start_restoring_uploads(SharedState state) {
    {
        // Counted before the thread exists, so that a wait begun right after this function returns
        // cannot find 0 and go ahead too early.
        std::lock_guard lock(restore_mutex);
        ++restores_under_way;
    }
    auto restore_and_tell = [state = std::move(state)] {
        restore_uploads(state);
        std::lock_guard lock(restore_mutex);
        --restores_under_way;
        restore_ended.notify_all();
    };
    try {
        return std::jthread(std::move(restore_and_tell));
    } catch (const std::system_error&) {
        restore_and_tell();  // no thread: taken back before the start goes on
        return {};
    }
}

// Returns at once when no restore is under way. The caller must not hold the state's lock, which
// the restore needs in order to finish.
void wait_for_restored_uploads() {
    std::unique_lock lock(restore_mutex);
    restore_ended.wait(lock, [] { return restores_under_way == 0; });
}

void restore_uploads(const SharedState& state) {
    // The lock is held only to copy the folder and, at the end, to hand over the entries; the slow
    // reading and checking of files happens without it.
    fs::path recv_dir = state->with_lock([](AppState& s) { return s.recv_dir; });
    std::vector<UploadEntry> restored;
    std::error_code ec;
    for (fs::directory_iterator item(recv_dir, ec), end; !ec && item != end; item.increment(ec)) {
        std::string name = platform::path_to_utf8(item->path().filename());
        std::optional<std::string_view> id = upload_id_of_record(name);
        if (!id) continue;
        std::error_code stat_ec;
        // is_regular_file follows links, so a link to a regular file has to be ruled out
        // separately.
        if (!item->is_regular_file(stat_ec) || item->is_symlink(stat_ec)) continue;
        fs::path part_path = recv_dir / part_file_name(*id);
        // Given up as any upload no chunk reached for so long: the sweep removes its part file.
        bool fresh = written_within(part_path, stale_upload_age);
        std::optional<UploadEntry> entry = fresh ? restored_entry(recv_dir, *id, item->path()) : std::nullopt;
        if (entry) restored.push_back(std::move(*entry));
        else (void)platform::remove_file(item->path());
    }
    state->with_lock([&](AppState& s) {
        for (UploadEntry& entry : restored) s.uploads.restore(std::move(entry));
    });
}

}  // namespace dropvane
