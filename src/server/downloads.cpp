#include "server/downloads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "folders/folder_download.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "server/admission.h"
#include "server/clients.h"
#include "util/messages.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

// After the peer took nothing for `download_stall_grace` and the download gave its buffer
// back: waits for the peer to go on; false once it has stayed full past the transfer limit
// (the connection then closes).
bool peer_goes_on(Request& request) {
    if (request.wait_for_room(request.limits().transfer_idle)) return true;
    request.close_connection();
    return false;
}

// Sends `length` bytes of `file` from `start` through one buffer. Measured on loopback,
// this outran sendfile(2), whose pages reach the reader cold. A peer that stops reading
// gets the buffer taken away; what it had not taken is read again when it goes on. A file
// that turned shorter ends the answer early, and with it the connection, since the length
// was promised.
void send_file_body(Request& request, platform::File& file, std::uint64_t start, std::uint64_t length,
                    std::atomic<std::uint64_t>& counted) {
    std::size_t buffer_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, download_buffer_size));
    std::unique_ptr<char[]> buffer;
    std::size_t held = 0, taken = 0;  // bytes in the buffer, and how many of them the peer has
    for (std::uint64_t sent = 0; sent < length;) {
        if (taken == held) {
            if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, buffer_size));
            std::error_code ec;
            held = file.read_at(start + sent, buffer.get(), want, ec);
            taken = 0;
            if (ec || held == 0) {
                request.close_connection();
                return;
            }
        }
        std::optional<std::size_t> n = request.write_some(buffer.get() + taken, held - taken, download_stall_grace);
        if (!n) return;
        if (*n == 0) {
            buffer.reset();
            held = taken = 0;
            if (!peer_goes_on(request)) return;
        }
        taken += *n;
        sent += *n;
        counted.fetch_add(*n, std::memory_order_relaxed);
    }
}

// Sends [begin, end) of `buffer`. While the peer takes nothing, what it has not taken
// moves to a block of its own size and `stalled` is set. Adds what goes out to `counted`, when
// given.
bool send_block(Request& request, std::unique_ptr<char[]>& buffer, const char* begin, const char* end, bool& stalled,
                std::atomic<std::uint64_t>* counted) {
    while (begin < end) {
        std::optional<std::size_t> n =
            request.write_some(begin, static_cast<std::size_t>(end - begin), download_stall_grace);
        if (!n) return false;
        begin += *n;
        if (counted) counted->fetch_add(*n, std::memory_order_relaxed);
        if (*n == 0) {
            std::size_t left = static_cast<std::size_t>(end - begin);
            auto rest = std::make_unique_for_overwrite<char[]>(left);
            std::memcpy(rest.get(), begin, left);
            buffer = std::move(rest);
            begin = buffer.get();
            end = begin + left;
            stalled = true;
            if (!peer_goes_on(request)) return false;
        }
    }
    return true;
}

void serve_file(Request& request, const fs::path& path, const std::string& name, DownloadWatch& watch) {
    Result<platform::File> opened = platform::File::open(path, platform::File::Mode::read);
    if (opened.is_error()) {
        respond(request, 404, "text/plain; charset=utf-8", messages::cannot_open_file.in_every_language());
        return;
    }
    platform::File& file = *opened;
    Result<std::uint64_t> file_size = file.size();
    if (file_size.is_error()) {
        respond(request, 500, "text/plain; charset=utf-8", messages::cannot_open_file.in_every_language());
        return;
    }
    std::uint64_t size = *file_size;

    RangeRequest range;
    if (auto value = header_value(request, "Range")) range = parse_range(*value, size);
    if (range.kind == RangeRequest::Kind::unsatisfiable) {
        Response refusal(http::status::range_not_satisfiable, 11);
        refusal.set(http::field::content_range, "bytes */" + std::to_string(size));
        request.send(refusal);
        return;
    }

    bool partial = range.kind == RangeRequest::Kind::range;
    ResponseHead head(partial ? http::status::partial_content : http::status::ok, 11);
    head.set(http::field::content_type, "application/octet-stream");
    head.set(http::field::content_disposition, content_disposition(name));
    head.set(http::field::accept_ranges, "bytes");
    head.set(http::field::cache_control, "no-store");
    std::uint64_t start = 0, length = size;
    if (partial) {
        start = range.first;
        length = range.last - range.first + 1;
        head.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                 std::to_string(range.last) + "/" + std::to_string(size));
    }
    head.content_length(length);
    if (request.is_head() || length == 0) {
        request.send_header(head);
        return;
    }
    std::atomic<std::uint64_t>& counted = watch.begin(start, size);
    if (!request.send_header(head)) return;
    send_file_body(request, file, start, length, counted);
}

}  // namespace

namespace {

// Sends the archive that a producer writes into `reader` as the answer's body, adding the
// archive's bytes sent to `counted`. An archive that cannot be completed ends the connection
// without the closing chunk (or before the promised length), so the phone sees a failed
// download rather than a damaged file.
void send_archive(Request& request, platform::PipeReader& reader, const std::atomic<bool>& complete,
                  std::atomic<std::uint64_t>& counted) {
    // A block holds one chunk: its size line, the bytes from the pipe and its end. It grows as
    // the archive writer's buffer does while data flows, and starts small again after the
    // peer stalled.
    constexpr std::size_t size_line_room = 18, chunk_end_size = 2;  // "<hex>\r\n", "\r\n"
    std::size_t capacity = ZipStreamWriter::first_buffer_size;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(size_line_room + capacity + chunk_end_size);
        char* begin = buffer.get() + size_line_room;
        std::error_code ec;
        std::size_t n = reader.read_some(begin, capacity, ec);
        if (ec) break;
        if (n == 0) {
            if (complete.load(std::memory_order_acquire)) {
                request.finish_chunks();
                return;
            }
            break;
        }
        char* end = begin + n;
        if (request.chunked()) {
            char size_line[size_line_room + 1];
            int length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
            begin -= length;
            std::memcpy(begin, size_line, static_cast<std::size_t>(length));
            end = std::copy_n("\r\n", chunk_end_size, end);
        }
        bool stalled = false;
        // A chunk's size line and end are not the archive's: its bytes count once it is sent.
        if (!send_block(request, buffer, begin, end, stalled, request.chunked() ? nullptr : &counted)) return;
        if (request.chunked()) counted.fetch_add(n, std::memory_order_relaxed);
        if (stalled) {
            capacity = ZipStreamWriter::first_buffer_size;
            buffer.reset();
        } else if (n == capacity && capacity < ZipStreamWriter::buffer_size) {
            capacity = ZipStreamWriter::buffer_size;
            buffer.reset();
        }
    }
    request.close_connection();
}

// Starts `producer` on a thread of its own writing into a new pipe, then sends what it
// writes. The producer is handed the pipe's write end and the flag it sets when done.
template <typename Producer>
void send_produced_archive(Request& request, ResponseHead& head, std::atomic<std::uint64_t>& counted,
                           Producer producer) {
    Result<platform::Pipe> created = platform::Pipe::create(producer_pipe_capacity);
    if (created.is_error()) {
        respond(request, 500, "text/plain", "pipe");
        return;
    }
    platform::Pipe& pipe = *created;
    auto complete = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
    try {
        thread = producer(std::move(pipe.writer), complete);
    } catch (const std::system_error&) {
        respond(request, 500, "text/plain", "thread");
        return;
    }
    // Declared after the producer, so leaving this function closes the read end first: that
    // stops the producer at its next write, and then it is joined.
    platform::PipeReader reader = std::move(pipe.reader);
    if (!request.send_header(head)) return;
    send_archive(request, reader, *complete, counted);
}

// "Last-Modified" text of a time in nanoseconds since 1970.
std::string http_date_of(std::int64_t time_ns) {
    std::tm parts = platform::utc_time(static_cast<std::time_t>(time_ns / 1'000'000'000));
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// A folder whose archive is planned: sized, and sent whole or as one range of it. A range
// is honoured only with no "If-Range" or one naming this very archive's ETag; a date there
// is never taken as proof, since a file can change within the second it names.
void serve_planned_folder(Request& request, std::shared_ptr<const FolderPlan> plan, std::string_view disposition,
                          DownloadWatch& watch) {
    RangeRequest range;
    if (auto value = header_value(request, "Range")) {
        auto validator = header_value(request, "If-Range");
        if (!validator || trim_unicode_space(*validator) == plan->etag) range = parse_range(*value, plan->length);
    }
    if (range.kind == RangeRequest::Kind::unsatisfiable) {
        Response refusal(http::status::range_not_satisfiable, 11);
        refusal.set(http::field::content_range, "bytes */" + std::to_string(plan->length));
        refusal.set(http::field::etag, plan->etag);
        request.send(refusal);
        return;
    }

    bool partial = range.kind == RangeRequest::Kind::range;
    std::uint64_t first = partial ? range.first : 0, end = partial ? range.last + 1 : plan->length;
    ResponseHead head(partial ? http::status::partial_content : http::status::ok, 11);
    head.set(http::field::content_type, "application/zip");
    head.set(http::field::content_disposition, disposition);
    head.set(http::field::accept_ranges, "bytes");
    head.set(http::field::cache_control, "no-store");
    head.set(http::field::etag, plan->etag);
    if (plan->last_modified_ns > 0) head.set(http::field::last_modified, http_date_of(plan->last_modified_ns));
    if (partial) {
        head.set(http::field::content_range,
                 "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" + std::to_string(plan->length));
    }
    head.content_length(end - first);
    if (request.is_head()) {
        request.send_header(head);
        return;
    }
    std::atomic<std::uint64_t>& counted = watch.begin(first, plan->length);
    send_produced_archive(request, head, counted, [&](platform::PipeWriter writer, auto complete) {
        return std::jthread(planned_zip_producer, std::move(plan), first, end, std::move(writer), std::move(complete));
    });
}

}  // namespace

void serve_folder_download(Request& request, const ShareItem& item, std::string_view disposition,
                           DownloadWatch& watch) {
    if (std::optional<FolderPlan> plan = plan_folder(item.path, item.name)) {
        serve_planned_folder(request, std::make_shared<const FolderPlan>(std::move(*plan)), disposition, watch);
        return;
    }
    // Beyond the planning budget, or a folder that cannot be read whole: the archive is
    // made while it is walked, of unknown length.
    ResponseHead head(http::status::ok, 11);
    head.set(http::field::content_type, "application/zip");
    head.set(http::field::content_disposition, disposition);
    head.set(http::field::cache_control, "no-store");
    if (request.is_head()) {  // nothing of the archive would be sent, so none is made
        request.send_header(head);
        return;
    }
    std::atomic<std::uint64_t>& counted = watch.begin(0, std::nullopt);
    send_produced_archive(request, head, counted, [&](platform::PipeWriter writer, auto complete) {
        return std::jthread(zip_producer, item.name, item.path, std::move(writer), std::move(complete));
    });
}

DownloadWatch::DownloadWatch(SharedState state, const Request& request, const ShareItem& item)
    : state_(std::move(state)), user_agent_(header_value(request, "User-Agent").value_or("")) {
    download_.client = client_key(request);
    download_.name = item.name;
    download_.folder = item.dir;
}

DownloadWatch::~DownloadWatch() {
    if (id_ != 0) state_->with_lock([&](AppState& s) { s.inbox.downloads.erase(id_); });
}

std::atomic<std::uint64_t>& DownloadWatch::begin(std::uint64_t start, std::optional<std::uint64_t> total) {
    if (id_ != 0) return *download_.sent;  // shown already
    download_.start = start;
    download_.total = total;
    state_->with_lock([&](AppState& s) {
        // The device the phone's page named, so that the download shows beside its uploads;
        // else what the downloading browser says.
        download_.device = s.inbox.devices.contains(download_.client) ? device_of(s.inbox, download_.client)
                                                                      : device_from_user_agent(user_agent_);
        id_ = s.inbox.next_download_id++;
        s.inbox.downloads.emplace(id_, download_);
    });
    return *download_.sent;
}

RangeRequest parse_range(std::string_view value, std::uint64_t size) {
    using Kind = RangeRequest::Kind;
    value = trim_unicode_space(value);
    if (!value.starts_with("bytes=")) return {};
    value.remove_prefix(6);
    value = trim_unicode_space(value.substr(0, value.find(',')));
    std::size_t dash = value.find('-');
    if (dash == std::string_view::npos || size == 0) return {Kind::unsatisfiable};
    std::string_view first_text = value.substr(0, dash), last_text = value.substr(dash + 1);
    std::optional<std::uint64_t> first, last;
    if (!first_text.empty() && !(first = parse_unsigned_decimal(first_text))) return {Kind::unsatisfiable};
    if (!last_text.empty() && !(last = parse_unsigned_decimal(last_text))) return {Kind::unsatisfiable};

    if (first) {
        std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
        if (*first >= size || end < *first) return {Kind::unsatisfiable};
        return {Kind::range, *first, end};
    }
    // "-N": the last N bytes.
    if (!last || *last == 0) return {Kind::unsatisfiable};
    return {Kind::range, *last < size ? size - *last : 0, size - 1};
}

std::uint32_t parse_item_id(std::string_view text) {
    auto id = parse_unsigned_decimal(text);
    return id && *id <= UINT32_MAX ? static_cast<std::uint32_t>(*id) : 0;
}

std::string ascii_fallback_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        Utf8Char c = first_utf8_char(name);
        name.remove_prefix(c.bytes.size());
        bool keep = c.code_point == ' ' || (c.code_point > 0x20 && c.code_point < 0x7F && c.code_point != '"' &&
                                            c.code_point != '\\');
        out += keep ? static_cast<char>(c.code_point) : '_';
    }
    return out;
}

std::string content_disposition(std::string_view name) {
    return "attachment; filename=\"" + ascii_fallback_name(name) + "\"; filename*=UTF-8''" + percent_encode(name);
}

void serve_download(Request& request, const ServerContext& context, Segments segments, const Query&) {
    const SharedState& state = context.state;
    std::uint32_t id = segments.size() >= 2 ? parse_item_id(segments[1]) : 0;
    // Copied, so that the transfer goes on when the item leaves the list.
    std::optional<ShareItem> item = state->with_lock([&](AppState& s) -> std::optional<ShareItem> {
        for (const ShareItem& candidate : s.items) {
            if (candidate.id == id) return candidate;
        }
        return std::nullopt;
    });
    if (!item) {
        respond(request, 404, "text/plain; charset=utf-8", messages::file_removed.in_every_language());
        return;
    }
    std::optional<TransferSlot> transfer = begin_transfer(state, client_key(request));
    if (!transfer) {
        respond(request, 503, "text/plain; charset=utf-8", messages::computer_busy.in_every_language());
        return;
    }
    DownloadWatch watch(state, request, *item);
    if (item->dir) {
        serve_folder_download(request, *item, content_disposition(item->name + ".zip"), watch);
        return;
    }
    serve_file(request, item->path, item->name, watch);
}

}  // namespace dropvane
