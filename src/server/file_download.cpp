#include "server/file_download.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/files.h"
#include "server/download_head.h"
#include "server/ranges.h"
#include "util/messages.h"

namespace dropvane {
namespace {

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
            if (!request.wait_for_room()) return;
        }
        taken += *n;
        sent += *n;
        counted.fetch_add(*n, std::memory_order_relaxed);
    }
}

}  // namespace

void serve_file_download(Request& request, const ShareItem& item, DownloadWatch& watch) {
    Result<platform::File> opened = platform::File::open(item.path, platform::File::Mode::read);
    if (opened.is_error()) {
        respond(request, 404, "text/plain; charset=utf-8", messages::cannot_open_file.in_every_language());
        return;
    }
    serve_open_file(request, *opened, item.name, watch);
}

void serve_open_file(Request& request, platform::File& file, std::string_view name, DownloadWatch& watch) {
    Result<std::uint64_t> file_size = file.size();
    if (file_size.is_error()) {
        respond(request, 500, "text/plain; charset=utf-8", messages::cannot_open_file.in_every_language());
        return;
    }
    std::optional<BodySpan> span = span_or_refuse(request, requested_range(request, *file_size), *file_size);
    if (!span) return;

    ResponseHead head = download_head("application/octet-stream", content_disposition(name), true);
    set_span(head, *span);
    if (request.is_head() || span->length() == 0) {
        request.send_header(head);
        return;
    }
    std::atomic<std::uint64_t>& counted = watch.begin(span->first, span->size);
    if (!request.send_header(head)) return;
    send_file_body(request, file, span->first, span->length(), counted);
}

}  // namespace dropvane
