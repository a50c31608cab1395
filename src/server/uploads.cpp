#include "server/uploads.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/crc32.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "server/admission.h"
#include "server/already_there.h"
#include "server/clients.h"
#include "server/file_names.h"
#include "server/upload_places.h"
#include "server/upload_record.h"
#include "util/messages.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

struct ChunkParams {
    std::string id;
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> modified_ms;  // what the phone says, unchecked
    std::optional<std::uint32_t> crc;          // the CRC-32 of the body as the page read it
};

// One chunk as its request gives it.
struct Chunk {
    ChunkParams params;
    std::string name;  // the file's, made safe
    std::string client;
    std::optional<std::uint64_t> length;  // the body's, when the request says it
    std::string user_agent;
    std::optional<std::int64_t> modified_ms = std::nullopt;  // the file's date on the phone, when plausible
    // A file sent inside a folder: the page's id of the batch ("b") and the folders ("p").
    std::string batch = {};
    std::vector<std::string> folder = {};
};

// What becomes of a chunk, and where its bytes go.
struct Admission {
    enum class Verdict { refuse, no_space, too_many, busy, already_done, write };

    Verdict verdict = Verdict::refuse;
    fs::path recv_dir, part_path;
    // The part file has room up to here for the chunk, which may bring no more.
    std::uint64_t reserve_end = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> arrived;  // the upload's count of bytes stored
};

std::optional<ChunkParams> parse_chunk_params(const Query& query) {
    auto value = [&](const char* key) -> std::string_view {
        auto it = query.find(key);
        return it == query.end() ? std::string_view{} : std::string_view(it->second);
    };
    std::string_view id = value("u");
    auto offset = parse_unsigned_decimal(value("o"));
    auto total = parse_unsigned_decimal(value("t"));
    if (!is_upload_id(id) || !offset || !total || *total < *offset) return std::nullopt;
    std::optional<std::uint32_t> crc;
    if (query.contains("c")) {
        auto given = parse_unsigned_decimal(value("c"));
        if (!given || *given > UINT32_MAX) return std::nullopt;
        crc = static_cast<std::uint32_t>(*given);
    }
    // A date the page could not give refuses nothing: the file keeps its arrival time.
    return ChunkParams{std::string(id), *offset, *total, parse_unsigned_decimal(value("m")), crc};
}

// A file sent inside a folder names its batch ("b", as an upload id) and its folders ("p");
// either without the other, or a path that folder_path_segments refuses, is a bad request.
bool read_folder_params(const Query& query, Chunk& chunk) {
    auto batch = query.find("b");
    auto path = query.find("p");
    if (batch == query.end() && path == query.end()) return true;
    if (batch == query.end() || path == query.end() || !is_upload_id(batch->second)) return false;
    std::optional<std::vector<std::string>> folder = folder_path_segments(path->second);
    if (!folder) return false;
    chunk.batch = batch->second;
    chunk.folder = std::move(*folder);
    return true;
}

void answer_chunk(Request& request, bool done) { respond_json(request, {{"done", done}, {"ok", true}}); }

// The upload that a first chunk begins.
UploadEntry new_upload_entry(const AppState& s, const Chunk& chunk) {
    UploadEntry entry;
    entry.id = chunk.params.id;
    entry.name = chunk.name;
    entry.batch = chunk.batch;
    entry.folder = chunk.folder;
    entry.part_path = s.recv_dir / part_file_name(chunk.params.id);
    entry.total = chunk.params.total;
    entry.modified_ms = chunk.modified_ms;
    entry.client = chunk.client;
    entry.device = device_of(s.inbox, chunk.client);
    return entry;
}

// The bytes free on the disk of `folder` (or of its nearest folder that exists); nothing when
// the disk cannot say.
std::optional<std::uint64_t> free_space(const fs::path& folder) {
    std::error_code ec;
    fs::path existing = folder;
    while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
    fs::space_info space = fs::space(existing, ec);
    if (ec || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return space.available;
}

// Where a chunk's failure comes from: the disk for certain, or perhaps the connection (a body
// that broke off fails the same call as a write that failed).
enum class FailedAt { disk, disk_or_connection };

// A chunk whose bytes could not be written ("write_failed") or whose file could not be moved
// into place ("save_failed"): answered with a cause of our own, the system's words only as its
// detail, and a failure of the disk shown on the desktop page with the upload. A full disk has
// its own status and says what is free, so that the page does not retry what cannot help.
void refuse_unstored(Request& request, const ServerContext& context, const Chunk& chunk, const fs::path& recv_dir,
                     std::string cause, std::error_code ec, FailedAt failed_at) {
    bool disk_full = ec == std::errc::no_space_on_device;
    std::uint64_t free_bytes = disk_full ? free_space(recv_dir).value_or(0) : 0;
    if (disk_full) cause = "disk_full";
    if (disk_full || failed_at == FailedAt::disk) {
        context.state->with_lock([&](AppState& s) {
            if (s.recv_dir != recv_dir) return;  // the folder changed meanwhile: the upload is not that one
            UploadEntry entry = new_upload_entry(s, chunk);
            entry.last_chunk = MonotonicClock::now();
            s.uploads.note_failure(std::move(entry), cause, free_bytes, s.caps);
        });
    }
    nlohmann::json answer{{"detail", to_valid_utf8(platform::error_text(ec))}, {"error", cause}};
    if (disk_full) answer["free"] = free_bytes;
    respond(request, disk_full ? disk_full_status : 500, "application/json; charset=utf-8", answer.dump());
}

// The bytes the receive folder's disk has free above its floor; all of them when the disk
// cannot say, which leaves it to the writes to find out.
std::uint64_t spare_space(const fs::path& folder) {
    std::error_code ec;
    fs::path existing = folder;
    while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
    fs::space_info space = fs::space(existing, ec);
    if (ec || space.available == static_cast<std::uintmax_t>(-1)) return UINT64_MAX;
    std::uint64_t floor = free_space_floor(space.capacity);
    return space.available > floor ? space.available - floor : 0;
}

// Moves the finished part file to a free name in its folder within `recv_dir` (made if
// missing). Runs under the state's lock, so two uploads that finish at once never pick the
// same name, nor two batches the same folder.
std::error_code store_upload(AppState& s, const UploadEntry& entry, const fs::path& recv_dir) {
    // A part file left by an earlier run of the program may hold more than this upload.
    std::optional<platform::FileInfo> part = platform::stat_follow(entry.part_path);
    if (!part) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (part->size > entry.total) {
        if (std::error_code ec = platform::set_file_size(entry.part_path, entry.total)) return ec;
    }
    Result<fs::path> folder = folder_for_upload(s, entry, recv_dir);
    if (folder.is_error()) return folder.error();
    UploadTable& uploads = s.uploads;
    std::uint64_t& next_number =
        uploads.next_copy_number(platform::path_to_utf8(*folder / platform::path_from_utf8(entry.name)));
    // Another program may take the chosen name before the move: then the next one.
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path final_path = unique_path(*folder, entry.name, next_number);
        ec = platform::rename_no_replace(entry.part_path, final_path);
        if (ec == std::errc::file_exists) continue;
        if (!ec) {
            platform::mark_received_file(final_path);
            // Last: marking it may count as a change. A date the file system refuses leaves
            // the arrival time, which is what a file without one has.
            if (entry.modified_ms) (void)platform::set_modified_time(final_path, *entry.modified_ms);
            uploads.stored(entry.id, final_path);
            (void)platform::remove_file(upload_record_path(recv_dir, entry.id));  // never written is as good
        }
        return ec;
    }
    return ec;
}

// Bytes past the total would leave the stored file longer than announced.
bool fits_in_total(const Chunk& chunk, std::uint64_t total) {
    return chunk.params.offset <= total && !(chunk.length && *chunk.length > total - chunk.params.offset);
}

const UploadEntry& begin_upload(AppState& s, const Chunk& chunk) { return s.uploads.begin(new_upload_entry(s, chunk)); }

// Decides under the state's lock, in one look, whether the chunk is written. The first
// chunk of an upload begins it if its whole file fits on the disk and the caps leave room;
// every chunk takes the room of its own bytes. `spare`: the disk's free bytes above its floor.
Admission admit_locked(AppState& s, const Chunk& chunk, std::uint64_t spare) {
    using Verdict = Admission::Verdict;
    Admission admission;
    admission.recv_dir = s.recv_dir;
    auto now = MonotonicClock::now();
    const UploadEntry* found = s.uploads.find(chunk.params.id);
    bool first = !found;
    // The total is the first chunk's; a later chunk cannot move it.
    if (!fits_in_total(chunk, first ? chunk.params.total : found->total)) return admission;
    if (first) {
        if (chunk.params.total > spare) {
            admission.verdict = Verdict::no_space;
            return admission;
        }
        if (!s.uploads.room_for(chunk.client, s.caps)) {
            admission.verdict = Verdict::too_many;
            return admission;
        }
    }
    s.clients.touch(chunk.client, now, s.caps.clients);
    note_device(s.inbox, chunk.client, chunk.user_agent, s.caps.clients);
    // Taken back after a restart, it knows its folders again from the chunk.
    if (!first && found->batch.empty() && !chunk.batch.empty()) {
        s.uploads.learn_folder(found->id, chunk.batch, chunk.folder);
    }
    const UploadEntry& entry = first ? begin_upload(s, chunk) : *found;
    if (entry.done) {
        admission.verdict = Verdict::already_done;
        return admission;
    }
    std::uint64_t reach = std::min(entry.total - chunk.params.offset, chunk.length.value_or(unsized_chunk_bytes));
    Reservation reservation = s.uploads.reserve(entry.id, chunk.params.offset + reach, spare, s.caps);
    if (reservation != Reservation::taken) {
        if (first) s.uploads.forget(chunk.params.id);  // nothing of it came
        admission.verdict = reservation == Reservation::no_space ? Verdict::no_space : Verdict::busy;
        return admission;
    }
    s.uploads.note_chunk(entry.id, now);
    admission.verdict = Verdict::write;
    admission.part_path = entry.part_path;
    admission.reserve_end = chunk.params.offset + reach;
    admission.arrived = entry.arrived;
    return admission;
}

// The first step of a chunk: may it be written, and where. The disk's free space is read
// before the lock is taken. A new upload of a file the computer holds complete already is
// done at once.
Admission admit_chunk(const ServerContext& context, const Chunk& chunk) {
    const SharedState& state = context.state;
    auto [known, recv_dir, place] = state->with_lock([&](AppState& s) {
        return std::tuple(s.uploads.find(chunk.params.id) != nullptr, s.recv_dir,
                          phone_folder(s, device_of(s.inbox, chunk.client)));
    });
    if (!known && already_there(context, place, chunk.folder, chunk.name, chunk.params.total, chunk.modified_ms)) {
        Admission held;
        held.verdict = Admission::Verdict::already_done;
        return held;
    }
    std::uint64_t spare = spare_space(recv_dir);
    return state->with_lock([&](AppState& s) { return admit_locked(s, chunk, spare); });
}

// The second step: the body into the part file, at the chunk's offset and no further than
// the upload's total. Returns the bytes written.
std::uint64_t store_chunk(Request& request, const Chunk& chunk, const Admission& admission, platform::File& part,
                          std::error_code& ec) {
    std::atomic<std::uint64_t>& arrived = *admission.arrived;
    BodyReader body = [&](void* data, std::size_t size, std::error_code& read_ec) {
        std::size_t n = request.read_body(data, size, read_ec);
        arrived += n;
        return n;
    };
    BodyStore store = [&](platform::File& file, std::uint64_t at, std::uint64_t max_bytes, std::error_code& store_ec) {
        return request.read_body_to_file(file, at, max_bytes, store_ec, &arrived);
    };
    return write_chunk(part, chunk.params.offset, body, admission.reserve_end - chunk.params.offset, ec, store);
}

// When the chunk's upload was finished by another chunk meanwhile (and perhaps cleared from
// the list since), removes the part file: if this chunk opened it after the rename, it made a
// new one, which nothing would ever complete or remove. Under the state's lock.
bool remove_part_of_finished_upload(AppState& s, const Chunk& chunk, const Admission& admission) {
    const UploadEntry* found = s.uploads.find(chunk.params.id);
    if (found && !found->done) return false;
    (void)platform::remove_file(admission.part_path);
    return true;
}

// A chunk that failed after its admission leaves no part file of a finished upload behind.
void abandon_chunk(const SharedState& state, const Chunk& chunk, const Admission& admission, std::uint64_t written) {
    state->with_lock([&](AppState& s) {
        s.uploads.settle(chunk.params.id, written, MonotonicClock::now());
        (void)remove_part_of_finished_upload(s, chunk, admission);
    });
}

// A stored file joins the inbox of the phone that sent it.
Received receive_upload(AppState& s, const UploadEntry& entry) {
    Received received;
    received.client = entry.client;
    received.device = entry.device;
    received.name = to_valid_utf8(platform::path_to_utf8(entry.final_path->filename()));
    received.size = entry.total;
    received.path = *entry.final_path;
    received.id = add_to_inbox(s, entry, received);
    return received;
}

// The last step: the chunk's bytes counted, and the file stored under its name once every
// byte is there. True when the upload is done; `save_ec` says why storing it failed.
bool finish_chunk(const ServerContext& context, const Chunk& chunk, const Admission& admission, std::uint64_t written,
                  std::error_code& save_ec) {
    std::optional<Received> received;
    ReceivedFile record;
    bool done = context.state->with_lock([&](AppState& s) {
        s.uploads.settle(chunk.params.id, written, MonotonicClock::now());
        if (remove_part_of_finished_upload(s, chunk, admission)) return true;
        std::uint64_t offset = chunk.params.offset;
        if (!s.uploads.cover(chunk.params.id, offset, offset + written)) {
            // Only a checked chunk can be checked again after a restart.
            const UploadEntry& entry = *s.uploads.find(chunk.params.id);
            if (chunk.params.crc && written > 0 &&
                record_chunk(entry, admission.recv_dir, {offset, offset + written, *chunk.params.crc})) {
                s.uploads.note_recorded(entry.id);
            }
            return false;
        }
        const UploadEntry& entry = *s.uploads.find(chunk.params.id);
        save_ec = store_upload(s, entry, admission.recv_dir);
        if (entry.done) {
            received = receive_upload(s, entry);
            record = ReceivedFile{entry.name, entry.total, entry.modified_ms, entry.device, 0, *entry.final_path};
            record.folder = joined_folder(entry.folder);
        }
        return entry.done;
    });
    // Told and noted after the lock is released.
    if (received) {
        record.at_ms = unix_time_ms();
        // A file sent inside a folder is shown as its folder, which has no digest of its own.
        if (context.digests && record.folder.empty()) context.digests->add(received->id, received->path);
        if (context.received) context.received->add(std::move(record));
        (void)context.loop->post_event(Arrived{std::move(*received)});  // nobody to tell is fine
    }
    return done;
}

}  // namespace

void handle_upload(Request& request, const ServerContext& context, Segments, const Query& query) {
    using Verdict = Admission::Verdict;
    const SharedState& state = context.state;
    if (request.method() != http::verb::post) {
        respond(request, 405, "text/plain", "POST");
        return;
    }
    std::optional<ChunkParams> params = parse_chunk_params(query);
    if (!params) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }
    wait_for_restored_uploads();
    Chunk chunk{std::move(*params), sanitize_file_name(url_decode(header_value(request, "X-Name").value_or(""), false)),
                client_key(request), request.content_length(),
                std::string(header_value(request, "User-Agent").value_or(""))};
    if (!read_folder_params(query, chunk)) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }

    chunk.modified_ms = plausible_file_time(chunk.params.modified_ms, unix_time_ms());
    Admission admission = admit_chunk(context, chunk);
    switch (admission.verdict) {
        case Verdict::refuse: respond(request, 400, "text/plain", "bad params"); return;
        case Verdict::no_space:
            refuse_unstored(request, context, chunk, admission.recv_dir, "write_failed",
                            std::make_error_code(std::errc::no_space_on_device), FailedAt::disk);
            return;
        case Verdict::too_many:
            respond(request, 429, "text/plain; charset=utf-8", messages::too_many_uploads.in_every_language());
            return;
        case Verdict::busy:
            respond(request, 503, "text/plain; charset=utf-8", messages::computer_busy.in_every_language());
            return;
        case Verdict::already_done: answer_chunk(request, true); return;
        case Verdict::write: break;
    }
    std::optional<TransferSlot> transfer = begin_transfer(state, chunk.client);
    if (!transfer) {
        respond(request, 503, "text/plain; charset=utf-8", messages::computer_busy.in_every_language());
        return;
    }

    std::error_code ec;
    std::uint64_t written = 0;
    {
        Result<platform::File> part = open_part_file(admission.recv_dir, admission.part_path, admission.reserve_end);
        if (part.is_error()) {
            abandon_chunk(state, chunk, admission, 0);
            refuse_unstored(request, context, chunk, admission.recv_dir, "write_failed", part.error(), FailedAt::disk);
            return;
        }
        written = store_chunk(request, chunk, admission, *part, ec);
        if (!ec && chunk.params.crc) {
            Result<std::uint32_t> crc = stored_crc(admission.part_path, chunk.params.offset, written);
            if (crc.is_error()) ec = crc.error();
            else if (*crc != *chunk.params.crc) {
                // Not counted: the page sends the chunk again, and its bytes overwrite these.
                abandon_chunk(state, chunk, admission, written);
                respond(request, checksum_mismatch_status, "text/plain; charset=utf-8",
                        messages::chunk_damaged.in_every_language());
                return;
            }
        }
    }  // closed before the last chunk moves the file into place
    if (ec) abandon_chunk(state, chunk, admission, written);
    if (ec == std::errc::file_too_large) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }
    if (ec) {
        refuse_unstored(request, context, chunk, admission.recv_dir, "write_failed", ec, FailedAt::disk_or_connection);
        return;
    }

    std::error_code save_ec;
    bool done = finish_chunk(context, chunk, admission, written, save_ec);
    if (save_ec) {
        refuse_unstored(request, context, chunk, admission.recv_dir, "save_failed", save_ec, FailedAt::disk);
        return;
    }
    answer_chunk(request, done);
}

void handle_upload_status(Request& request, const ServerContext& context, Segments, const Query& query) {
    auto id = query.find("u");
    if (id == query.end() || !is_upload_id(id->second)) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }
    wait_for_restored_uploads();
    std::optional<nlohmann::json> status = context.state->with_lock([&](AppState& s) -> std::optional<nlohmann::json> {
        const UploadEntry* entry = s.uploads.find(id->second);
        if (!entry) return std::nullopt;
        nlohmann::json ranges = nlohmann::json::array();
        for (const auto& [first, end] : entry->covered) ranges.push_back({first, end});
        return nlohmann::json{
            {"done", entry->done}, {"got", entry->got}, {"ranges", std::move(ranges)}, {"t", entry->total}};
    });
    if (!status) {
        respond(request, 404, "text/plain", "not found");
        return;
    }
    respond_json(request, *status);
}

void sweep_part_files(const SharedState& state) {
    wait_for_restored_uploads();
    auto [stale, held, recv_dir] = state->with_lock([](AppState& s) {
        return std::tuple(s.uploads.drop_stale(MonotonicClock::now()), s.uploads.unfinished_parts(), s.recv_dir);
    });
    // Already gone is as good, for each of these removals.
    auto remove_with_record = [&](const fs::path& part) {
        (void)platform::remove_file(part);
        std::string name = platform::path_to_utf8(part.filename());
        if (auto id = upload_id_of_part(name)) (void)platform::remove_file(upload_record_path(part.parent_path(), *id));
    };
    for (const fs::path& part : stale) remove_with_record(part);
    auto written_before = fs::file_time_type::clock::now() - orphan_part_age;
    std::error_code ec;
    for (fs::directory_iterator entry(recv_dir, ec), end; !ec && entry != end; entry.increment(ec)) {
        const fs::path& path = entry->path();
        std::string name = platform::path_to_utf8(path.filename());
        // A record whose part file is gone tells of nothing.
        if (auto id = upload_id_of_record(name)) {
            if (!platform::entry_exists(recv_dir / part_file_name(*id))) (void)platform::remove_file(path);
            continue;
        }
        if (!is_part_file_name(name)) continue;
        if (std::find(held.begin(), held.end(), path) != held.end()) continue;
        std::error_code stat_ec;
        if (!entry->is_regular_file(stat_ec) || entry->is_symlink(stat_ec)) continue;
        auto written = entry->last_write_time(stat_ec);
        if (!stat_ec && written < written_before) remove_with_record(path);
    }
}

Result<platform::File> open_part_file(const fs::path& recv_dir, const fs::path& part_path,
                                      std::optional<std::uint64_t> reserve) {
    DV_TRY(platform::create_dirs(recv_dir));
    platform::File file = DV_TRY(platform::File::open(part_path, platform::File::Mode::write_create));
    if (!reserve) return file;
    platform::hide_part_file(part_path);
    DV_TRY(file.reserve(*reserve));
    return file;
}

std::uint64_t write_chunk(platform::File& file, std::uint64_t offset, const BodyReader& body, std::uint64_t max_bytes,
                          std::error_code& ec, const BodyStore& store) {
    ec.clear();
    if (store) {
        std::uint64_t stored = store(file, offset, max_bytes, ec);
        if (ec != std::errc::operation_not_supported) return stored;
        ec.clear();
    }
    // One byte past the limit is room enough to see a body that is too long.
    std::size_t buffer_size =
        max_bytes < upload_buffer_size ? static_cast<std::size_t>(max_bytes) + 1 : upload_buffer_size;
    auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    std::uint64_t written = 0;
    for (bool body_ended = false; !body_ended;) {
        std::size_t filled = 0;
        while (filled < buffer_size) {
            std::size_t n = body(buffer.get() + filled, buffer_size - filled, ec);
            if (ec) return written;
            if (n == 0) {
                body_ended = true;
                break;
            }
            filled += n;
        }
        if (filled > max_bytes - written) {
            ec = std::make_error_code(std::errc::file_too_large);
            return written;
        }
        file.write_at(offset + written, buffer.get(), filled, ec);
        if (ec) return written;
        written += filled;
    }
    return written;
}

}  // namespace dropvane
