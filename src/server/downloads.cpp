#include "server/downloads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "folders/folder_download.h"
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
void send_file_body(Request& request, platform::File& file, std::uint64_t start, std::uint64_t length) {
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
    }
}

// Sends [begin, end) of `buffer`. While the peer takes nothing, what it has not taken
// moves to a block of its own size and `stalled` is set.
bool send_block(Request& request, std::unique_ptr<char[]>& buffer, const char* begin, const char* end,
                bool& stalled) {
    while (begin < end) {
        std::optional<std::size_t> n =
            request.write_some(begin, static_cast<std::size_t>(end - begin), download_stall_grace);
        if (!n) return false;
        begin += *n;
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

void serve_file(Request& request, const fs::path& path, const std::string& name) {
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
    if (!request.send_header(head) || request.is_head() || length == 0) return;
    send_file_body(request, file, start, length);
}

}  // namespace

void serve_folder_download(Request& request, const ShareItem& item, std::string_view disposition) {
    Result<platform::Pipe> created = platform::Pipe::create(producer_pipe_capacity);
    if (created.is_error()) {
        respond(request, 500, "text/plain", "pipe");
        return;
    }
    platform::Pipe& pipe = *created;

    ResponseHead head(http::status::ok, 11);
    head.set(http::field::content_type, "application/zip");
    head.set(http::field::content_disposition, disposition);
    head.set(http::field::cache_control, "no-store");
    if (request.is_head()) {  // nothing of the archive would be sent, so none is made
        request.send_header(head);
        return;
    }

    auto complete = std::make_shared<std::atomic<bool>>(false);
    std::jthread producer;
    try {
        producer = std::jthread(zip_producer, item.name, item.path, std::move(pipe.writer), complete);
    } catch (const std::system_error&) {
        respond(request, 500, "text/plain", "thread");
        return;
    }
    // Declared after the producer, so leaving this function closes the read end first: that
    // stops the producer at its next write, and then it is joined.
    platform::PipeReader reader = std::move(pipe.reader);

    if (!request.send_header(head)) return;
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
            if (complete->load(std::memory_order_acquire)) {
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
        if (!send_block(request, buffer, begin, end, stalled)) return;
        if (stalled) {
            capacity = ZipStreamWriter::first_buffer_size;
            buffer.reset();
        } else if (n == capacity && capacity < ZipStreamWriter::buffer_size) {
            capacity = ZipStreamWriter::buffer_size;
            buffer.reset();
        }
    }
    // Without its closing chunk the answer reads as broken, not as a finished archive.
    request.close_connection();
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

void serve_download(const SharedState& state, Request& request, Segments segments, const Query&) {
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
    if (item->dir) {
        serve_folder_download(request, *item, content_disposition(item->name + ".zip"));
        return;
    }
    serve_file(request, item->path, item->name);
}

}  // namespace dropvane
