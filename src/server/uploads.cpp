#include "server/uploads.h"

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "server/limits.h"
#include "server/phone_api.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunk_buffer_size = 1024 * 1024;
constexpr std::size_t max_name_characters = 150;
constexpr std::string_view part_suffix = ".dropvanepart";
constexpr std::string_view too_many_uploads_text =
    "Quá nhiều file đang gửi dở, hãy thử lại sau / Too many unfinished uploads, try again later";
// An upload that no chunk has reached for this long is given up, with its part file. A
// phone that lost its connection resumes well within it.
constexpr auto stale_upload_age = std::chrono::hours(24);
constexpr auto stale_upload_sweep_interval = std::chrono::minutes(1);

struct ChunkParams {
    std::string id;
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
};

bool is_upload_id(std::string_view id) {
    return !id.empty() && id.size() <= 40 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// "." + an upload id + the part suffix: the name of an upload's part file.
bool is_part_file_name(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(part_suffix)) return false;
    name.remove_prefix(1);
    name.remove_suffix(part_suffix.size());
    return is_upload_id(name);
}

std::optional<ChunkParams> parse_chunk_params(const Query& query) {
    auto value = [&](const char* key) -> std::string_view {
        auto it = query.find(key);
        return it == query.end() ? std::string_view{} : std::string_view(it->second);
    };
    std::string_view id = value("u");
    auto offset = parse_unsigned_decimal(value("o"));
    auto total = parse_unsigned_decimal(value("t"));
    if (!is_upload_id(id) || !offset || !total || *total < *offset) return std::nullopt;
    return ChunkParams{std::string(id), *offset, *total};
}

void answer_chunk(Request& request, bool done) { respond_json(request, {{"done", done}, {"ok", true}}); }

// The name split before its last dot, unless that dot is its first character.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

bool is_reserved_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 11> reserved = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                                                  "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    return std::any_of(reserved.begin(), reserved.end(),
                       [&](std::string_view name) { return equals_ignoring_ascii_case(stem, name); });
}

void forget_unfinished(UploadCounts& counts, const std::string& client) {
    auto it = counts.unfinished_by_client.find(client);
    if (it != counts.unfinished_by_client.end() && --it->second == 0) counts.unfinished_by_client.erase(it);
    --counts.unfinished;
}

// Uploads past the caps would each be a part file and a line in the desktop page's state.
bool room_for_upload(const AppState& s, const std::string& client) {
    if (s.upload_counts.unfinished >= s.caps.unfinished_uploads) return false;
    auto it = s.upload_counts.unfinished_by_client.find(client);
    return it == s.upload_counts.unfinished_by_client.end() || it->second < s.caps.unfinished_uploads_per_client;
}

// Fails with "no space" when `total` bytes cannot fit in the folder's file system; a size
// that cannot be learnt is left to the writes to find out.
std::error_code check_free_space(const fs::path& folder, std::uint64_t total) {
    std::error_code ec;
    fs::path existing = folder;
    while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
    fs::space_info space = fs::space(existing, ec);
    if (!ec && total > space.available) return std::make_error_code(std::errc::no_space_on_device);
    return {};
}

// Takes the whole upload's room on the disk with its first chunk, so a disk that cannot
// hold the file refuses at once rather than after gigabytes, and its blocks are not
// found one write at a time.
Result<void> reserve_part_file(const fs::path& recv_dir, const fs::path& part_path, std::uint64_t total) {
    DV_TRY(platform::create_dirs(recv_dir));
    platform::File file = DV_TRY(platform::File::open(part_path, platform::File::Mode::write_create));
    platform::hide_part_file(part_path);
    if (DV_TRY(file.size()) >= total) return {};
    return file.reserve(total);
}

// Moves the finished part file to a free name in `recv_dir`. Runs under the state's
// lock, so two uploads that finish at once never pick the same name.
std::error_code store_upload(UploadEntry& entry, const fs::path& recv_dir, UploadCounts& counts) {
    // A part file left by an earlier run of the program may hold more than this upload.
    std::optional<platform::FileInfo> part = platform::stat_follow(entry.part_path);
    if (!part) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (part->size > entry.total) {
        if (std::error_code ec = platform::set_file_size(entry.part_path, entry.total)) return ec;
    }
    // Many files of one name would make every search for a free one longer, so the search
    // starts where the last one ended. A table grown past any real use starts over.
    constexpr std::size_t remembered_names = 4096;
    if (counts.next_copy_number.size() >= remembered_names) counts.next_copy_number.clear();
    std::uint64_t& next_number = counts.next_copy_number[platform::path_to_utf8(recv_dir / platform::path_from_utf8(entry.name))];
    // Another program may take the chosen name before the move: then the next one.
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path final_path = unique_path(recv_dir, entry.name, next_number);
        ec = platform::rename_no_replace(entry.part_path, final_path);
        if (ec == std::errc::file_exists) continue;
        if (!ec) {
            platform::mark_received_file(final_path);
            entry.final_path = final_path;
            entry.done = true;
            forget_unfinished(counts, entry.client);
        }
        return ec;
    }
    return ec;
}

}  // namespace

void handle_upload(const SharedState& state, Request& request, const Query& query) {
    if (request.method() != http::verb::post) {
        respond(request, 405, "text/plain", "POST");
        return;
    }
    std::optional<ChunkParams> params = parse_chunk_params(query);
    if (!params) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }
    std::string name = sanitize_file_name(url_decode(header_value(request, "X-Name").value_or(""), false));
    std::string key = client_key(request);
    std::optional<std::uint64_t> body_length = request.content_length();

    // The first chunk of an upload: the whole file must fit.
    auto [known, current_recv_dir] = state->with_lock([&](AppState& s) {
        return std::pair(s.uploads.contains(params->id), s.recv_dir);
    });
    if (!known) {
        if (std::error_code ec = check_free_space(current_recv_dir, params->total)) {
            respond(request, 500, "text/plain; charset=utf-8", "write_error: " + platform::error_text(ec));
            return;
        }
    }

    enum class Next { refuse, too_many, answer_done, write };
    fs::path recv_dir, part_path;
    std::vector<fs::path> stale_parts;
    std::uint64_t room = 0;  // bytes the chunk may hold before the upload's total
    std::uint64_t total = 0;
    Next next = state->with_lock([&](AppState& s) {
        auto now = MonotonicClock::now();
        auto it = s.uploads.find(params->id);
        // Bytes past the total would leave the stored file longer than announced. The
        // total is the first chunk's; a later chunk cannot move it.
        std::uint64_t announced = it == s.uploads.end() ? params->total : it->second.total;
        if (params->offset > announced || (body_length && *body_length > announced - params->offset)) {
            return Next::refuse;
        }
        if (it == s.uploads.end()) {
            stale_parts = drop_stale_uploads(s, now);
            if (!room_for_upload(s, key)) return Next::too_many;
        }
        touch_client(s, key);
        recv_dir = s.recv_dir;
        if (it == s.uploads.end()) {
            UploadEntry entry;
            entry.name = name;
            entry.part_path = recv_dir / ("." + params->id + std::string(part_suffix));
            entry.total = params->total;
            entry.client = key;
            it = s.uploads.emplace(params->id, std::move(entry)).first;
            s.upload_order.push_back(params->id);
            ++s.upload_counts.unfinished_by_client[key];
            ++s.upload_counts.unfinished;
        }
        if (it->second.done) return Next::answer_done;
        it->second.last_chunk = now;
        part_path = it->second.part_path;
        total = it->second.total;
        room = it->second.total - params->offset;
        return Next::write;
    });
    for (const fs::path& part : stale_parts) (void)platform::remove_file(part);  // already gone is as good
    if (next == Next::refuse) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }
    if (next == Next::too_many) {
        respond(request, 429, "text/plain; charset=utf-8", std::string(too_many_uploads_text));
        return;
    }
    if (next == Next::answer_done) {
        answer_chunk(request, true);
        return;
    }
    std::optional<TransferSlot> transfer = begin_transfer(state, key);
    if (!transfer) {
        respond(request, 503, "text/plain; charset=utf-8", std::string(busy_text));
        return;
    }

    std::error_code ec = reserve_part_file(recv_dir, part_path, total).error();
    if (ec) {
        respond(request, 500, "text/plain; charset=utf-8", "write_error: " + platform::error_text(ec));
        return;
    }
    BodyReader body = [&](void* data, std::size_t size, std::error_code& read_ec) {
        return request.read_body(data, size, read_ec);
    };
    std::uint64_t most = body_length ? std::min(room, *body_length) : room;  // sizes the buffer to the chunk
    BodyStore store = [&](platform::File& file, std::uint64_t at, std::uint64_t max_bytes, std::error_code& store_ec) {
        return request.read_body_to_file(file, at, max_bytes, store_ec);
    };
    std::uint64_t written = write_chunk(recv_dir, part_path, params->offset, body, most, ec, store);
    if (ec == std::errc::file_too_large) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }
    if (ec) {
        respond(request, 500, "text/plain; charset=utf-8", "write_error: " + platform::error_text(ec));
        return;
    }

    std::error_code save_ec;
    bool done = state->with_lock([&](AppState& s) {
        auto it = s.uploads.find(params->id);
        // Finished by another chunk meanwhile (and perhaps cleared from the list since). If
        // this chunk opened the part file after the rename, it made a new one, which nothing
        // would ever complete or remove.
        if (it == s.uploads.end() || it->second.done) {
            (void)platform::remove_file(part_path);
            return true;
        }
        UploadEntry& entry = it->second;
        entry.got += cover_range(entry.covered, params->offset, params->offset + written);
        if (entry.got < entry.total) return false;
        save_ec = store_upload(entry, recv_dir, s.upload_counts);
        return entry.done;
    });
    if (save_ec) {
        respond(request, 500, "text/plain; charset=utf-8", "save_error: " + platform::error_text(save_ec));
        return;
    }
    answer_chunk(request, done);
}

void handle_upload_status(const SharedState& state, Request& request, const Query& query) {
    auto id = query.find("u");
    if (id == query.end() || !is_upload_id(id->second)) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }
    std::optional<nlohmann::json> status = state->with_lock([&](AppState& s) -> std::optional<nlohmann::json> {
        auto it = s.uploads.find(id->second);
        if (it == s.uploads.end()) return std::nullopt;
        const UploadEntry& entry = it->second;
        nlohmann::json ranges = nlohmann::json::array();
        for (const auto& [first, end] : entry.covered) ranges.push_back({first, end});
        return nlohmann::json{{"got", entry.got}, {"ranges", std::move(ranges)}, {"t", entry.total}};
    });
    if (!status) {
        respond(request, 404, "text/plain", "not found");
        return;
    }
    respond_json(request, *status);
}

std::string sanitize_file_name(std::string_view raw_name) {
    std::string text = to_valid_utf8(raw_name);
    std::string_view name = text;
    std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);

    std::string kept;
    kept.reserve(name.size());
    for (std::string_view rest = name; !rest.empty();) {
        Utf8Char c = first_utf8_char(rest);
        rest.remove_prefix(c.bytes.size());
        bool control = c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F);
        // Invisible marks and direction overrides: "invoice" U+202E "fdp.exe" would show as
        // "invoiceexe.pdf".
        bool format = (c.code_point >= 0x200B && c.code_point <= 0x200F) ||
                      (c.code_point >= 0x202A && c.code_point <= 0x202E) ||
                      (c.code_point >= 0x2066 && c.code_point <= 0x2069) || c.code_point == 0xFEFF;
        bool forbidden = c.code_point < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c.code_point)) !=
                                                    std::string_view::npos;
        if (!control && !format && !forbidden) kept += c.bytes;
    }

    std::string_view trimmed = trim_unicode_space(kept);
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);

    std::size_t characters = 0;
    for (std::string_view rest = trimmed; !rest.empty(); ++characters) rest.remove_prefix(first_utf8_char(rest).bytes.size());
    for (; characters > max_name_characters; --characters) trimmed.remove_prefix(first_utf8_char(trimmed).bytes.size());

    std::string result = trimmed.empty() ? std::string("file") : std::string(trimmed);
    std::string_view before_dot = std::string_view(result).substr(0, result.find('.'));
    if (!before_dot.empty() && (is_reserved_device_name(before_dot) || platform::is_device_name(result))) {
        result.insert(0, "_");
    }
    if (platform::is_shell_acted_name(result)) result += ".txt";
    // A stored file of a part file's name would take the chunks of a later upload of that id.
    if (is_part_file_name(result)) result.insert(0, "_");
    return result;
}

fs::path unique_path(const fs::path& folder, std::string_view name) {
    std::uint64_t next_number = 1;
    return unique_path(folder, name, next_number);
}

fs::path unique_path(const fs::path& folder, std::string_view name, std::uint64_t& next_number) {
    const std::size_t limit = platform::max_file_name_length();
    // Named variables, not a structured binding: clang 14 cannot capture one in a lambda.
    std::string_view stem, extension;
    std::tie(stem, extension) = split_extension(name);
    // An extension that leaves no room for a stem and a number is cut like the rest.
    if (platform::file_name_length(extension) + 32 > limit) {
        stem = name;
        extension = {};
    }
    auto candidate = [&](const std::string& number) {
        std::string tail = number + std::string(extension);
        std::string_view head = stem;
        while (platform::file_name_length(head) + platform::file_name_length(tail) > limit) {
            head.remove_prefix(first_utf8_char(head).bytes.size());
        }
        return folder / platform::path_from_utf8(std::string(head) + tail);
    };
    fs::path path = candidate("");
    if (!platform::entry_exists(path)) return path;
    std::uint64_t n = std::max<std::uint64_t>(next_number, 1);
    for (; platform::entry_exists(path = candidate(" (" + std::to_string(n) + ")")); ++n) {
    }
    next_number = n + 1;
    return path;
}

std::uint64_t write_chunk(const fs::path& recv_dir, const fs::path& part_path, std::uint64_t offset,
                          const BodyReader& body, std::uint64_t max_bytes, std::error_code& ec,
                          const BodyStore& store) {
    ec = platform::create_dirs(recv_dir);
    if (ec) return 0;
    Result<platform::File> opened = platform::File::open(part_path, platform::File::Mode::write_create);
    if (opened.is_error()) {
        ec = opened.error();
        return 0;
    }
    platform::File& file = *opened;
    if (store) {
        std::uint64_t stored = store(file, offset, max_bytes, ec);
        if (ec != std::errc::operation_not_supported) return stored;
        ec.clear();
    }
    // One byte past the limit is room enough to see a body that is too long.
    std::size_t buffer_size = max_bytes < chunk_buffer_size ? static_cast<std::size_t>(max_bytes) + 1 : chunk_buffer_size;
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

std::vector<fs::path> drop_stale_uploads(AppState& s, MonotonicClock::time_point now) {
    std::vector<fs::path> parts;
    if (now < s.upload_counts.next_stale_sweep) return parts;
    s.upload_counts.next_stale_sweep = now + stale_upload_sweep_interval;
    std::erase_if(s.uploads, [&](const auto& item) {
        const UploadEntry& entry = item.second;
        if (entry.done || now - entry.last_chunk < stale_upload_age) return false;
        parts.push_back(entry.part_path);
        forget_unfinished(s.upload_counts, entry.client);
        return true;
    });
    if (!parts.empty()) std::erase_if(s.upload_order, [&](const std::string& id) { return !s.uploads.contains(id); });
    return parts;
}

std::uint64_t cover_range(std::map<std::uint64_t, std::uint64_t>& covered, std::uint64_t first, std::uint64_t end) {
    if (first >= end) return 0;
    std::uint64_t added = end - first;
    std::uint64_t merged_first = first, merged_end = end;
    // Merge every range that overlaps or touches [first, end) into one.
    auto it = covered.upper_bound(first);
    if (it != covered.begin() && std::prev(it)->second >= first) --it;
    while (it != covered.end() && it->first <= end) {
        std::uint64_t overlap_first = std::max(it->first, first), overlap_end = std::min(it->second, end);
        if (overlap_end > overlap_first) added -= overlap_end - overlap_first;
        merged_first = std::min(merged_first, it->first);
        merged_end = std::max(merged_end, it->second);
        it = covered.erase(it);
    }
    covered.emplace(merged_first, merged_end);
    return added;
}

}  // namespace dropvane
