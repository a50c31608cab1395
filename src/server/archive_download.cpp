#include "server/archive_download.h"

#include <cstring>
#include <memory>
#include <optional>

#include "folders/folder_download.h"
#include "folders/plan_cache.h"
#include "server/download_head.h"
#include "server/piped_producer.h"
#include "server/ranges.h"
#include "util/messages.h"
#include "util/text.h"
#include "util/work_slots.h"

namespace dropvane {
namespace {

// Sends [begin, end) of `buffer`, adding what goes out to `counted`. While the peer takes
// nothing, what it has not taken moves to a block of its own size and `stalled` is set.
bool send_block(Request& request, std::unique_ptr<char[]>& buffer, const char* begin, const char* end, bool& stalled,
                std::atomic<std::uint64_t>& counted) {
    while (begin < end) {
        std::optional<std::size_t> n =
            request.write_some(begin, static_cast<std::size_t>(end - begin), download_stall_grace);
        if (!n) return false;
        begin += *n;
        counted.fetch_add(*n, std::memory_order_relaxed);
        if (*n == 0) {
            std::size_t left = static_cast<std::size_t>(end - begin);
            auto rest = std::make_unique_for_overwrite<char[]>(left);
            std::memcpy(rest.get(), begin, left);
            buffer = std::move(rest);
            begin = buffer.get();
            end = begin + left;
            stalled = true;
            if (!request.wait_for_room()) return false;
        }
    }
    return true;
}

// Sends the archive that the producer writes as the answer's body, adding its bytes sent
// to `counted`. An archive that cannot be completed ends the connection without the closing
// chunk (or before the promised length), so the phone sees a failed download rather than a
// damaged file.
void send_archive(Request& request, PipedProducer& producer, std::atomic<std::uint64_t>& counted) {
    // A block grows as the archive writer's buffer does while data flows, and starts small
    // again after the peer stalled.
    std::size_t capacity = ZipStreamWriter::first_buffer_size;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(capacity);
        std::error_code ec;
        std::size_t n = producer.reader().read_some(buffer.get(), capacity, ec);
        if (ec) break;
        if (n == 0) {
            if (producer.complete()) {
                request.finish_chunks();
                return;
            }
            break;
        }
        bool stalled = false;
        if (!send_block(request, buffer, buffer.get(), buffer.get() + n, stalled, counted)) return;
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

// Starts the producer, then sends the head and what the producer writes.
void send_produced_archive(Request& request, ResponseHead& head, std::atomic<std::uint64_t>& counted,
                           const PipedProducer::Start& start) {
    std::optional<PipedProducer> producer = PipedProducer::start(request, producer_pipe_capacity, start);
    if (!producer) return;
    if (!request.send_header(head)) return;
    send_archive(request, *producer, counted);
}

// Whether sending `range` would read far more file data, only for CRC values not yet
// learnt, than the range carries; a resume ("bytes=N-") is always worth it.
bool range_costs_too_much(const Request& request, const RangeRequest& range, const FolderPlan& plan) {
    if (range.kind != RangeRequest::Kind::range) return false;
    auto value = header_value(request, "Range");
    if (value && asks_from_position_on(*value)) return false;
    std::uint64_t length = range.last + 1 - range.first;
    std::uint64_t reading = crc_reading_for_range(plan, range.first, range.last + 1, shared_crc_cache());
    return reading > crc_reading_slack && reading / crc_reading_per_range_byte > length;
}

// A folder whose archive is planned: sized, and sent whole or as one range of it. A range
// is honoured only with no "If-Range" or one naming this very archive's ETag; a date there
// is never taken as proof, since a file can change within the second it names.
void serve_planned_folder(Request& request, std::shared_ptr<const FolderPlan> plan, std::string_view disposition,
                          DownloadWatch& watch) {
    RangeRequest range;
    auto validator = header_value(request, "If-Range");
    if (!validator || trim_unicode_space(*validator) == plan->etag) range = requested_range(request, plan->length);
    if (range_costs_too_much(request, range, *plan)) range = {};
    std::optional<BodySpan> span = span_or_refuse(request, range, plan->length, plan->etag);
    if (!span) return;

    ResponseHead head = download_head("application/zip", disposition, true);
    head.set(http::field::etag, plan->etag);
    head.set(http::field::last_modified, http_date(static_cast<std::time_t>(plan->last_modified_ns / 1'000'000'000)));
    set_span(head, *span);
    if (request.is_head()) {
        request.send_header(head);
        return;
    }
    std::atomic<std::uint64_t>& counted = watch.begin(span->first, span->size);
    send_produced_archive(request, head, counted, [&](platform::PipeWriter writer, auto complete) {
        return std::jthread(planned_zip_producer, std::move(plan), span->first, span->end,
                            [&request] { return request.peer_gone(); }, std::move(writer), std::move(complete));
    });
}

}  // namespace

void serve_folder_download(Request& request, const ShareItem& item, DownloadWatch& watch, const std::string& client) {
    serve_sources_archive(request, {{item.path, {}, {}, item.name}}, item.name, watch, client);
}

void serve_sources_archive(Request& request, const std::vector<ArchiveSource>& sources, const std::string& name,
                           DownloadWatch& watch, const std::string& client) {
    const std::string disposition = content_disposition(name + ".zip");
    std::optional<PlanCache::Plan> plan =
        shared_plan_cache().plan(sources, name, client, {{}, [&request] { return request.peer_gone(); }});
    if (!plan) {  // the phone has gone while it waited: nobody reads an answer
        request.close_connection();
        respond(request, 503, "text/plain; charset=utf-8", messages::computer_busy.in_every_language());
        return;
    }
    if (*plan) {
        serve_planned_folder(request, std::move(*plan), disposition, watch);
        return;
    }
    // Beyond the planning budget, or a folder that cannot be read whole: the archive is
    // made while it is walked, of unknown length.
    ResponseHead head = download_head("application/zip", disposition, false);
    if (request.is_head()) {  // nothing of the archive would be sent, so none is made
        request.send_header(head);
        return;
    }
    static WorkSlots unsized_walks(FolderWorkCaps{}.unsized_walks, FolderWorkCaps{}.unsized_walks_per_client);
    std::optional<WorkSlots::Slot> walk = unsized_walks.try_take(client);
    if (!walk) {
        respond(request, 503, "text/plain; charset=utf-8", messages::computer_busy.in_every_language());
        return;
    }
    std::atomic<std::uint64_t>& counted = watch.begin(0, std::nullopt);
    send_produced_archive(request, head, counted, [&](platform::PipeWriter writer, auto complete) {
        return std::jthread(sources_zip_producer, sources, std::move(writer), std::move(complete));
    });
}

}  // namespace dropvane
