/*
 * Answers a request for a shared item. serve_download reads the id, copies the item out of the
 * state, takes a transfer slot for the client and then hands over to the folder or file sender.
 * Each step that fails has sent its own answer, so the function just returns.
 */
#include "server/downloads.h"

#include <optional>

#include "server/admission.h"
#include "server/archive_download.h"
#include "server/clients.h"
#include "server/download_watch.h"
#include "server/file_download.h"
#include "util/messages.h"
#include "util/text.h"

namespace dropvane {

std::uint32_t parse_item_id(std::string_view text) {
    auto id = parse_unsigned_decimal(text);
    // 4294967295 is the largest id taken; 4294967296 gives 0 instead of being cut down to another
    // item's id.
    return id && *id <= UINT32_MAX ? static_cast<std::uint32_t>(*id) : 0;
}

std::optional<ShareItem> shared_item_or_refuse(Request& request, const SharedState& state, std::uint32_t id) {
    // Set inside the lambda because an empty result has two causes, which get different answers.
    // Both answers are sent after the lock is released.
    bool receive_only = false;
    std::optional<ShareItem> item = state->with_lock([&](AppState& s) -> std::optional<ShareItem> {
        receive_only = s.access.mode == LinkMode::receive;
        if (receive_only) return std::nullopt;
        for (const ShareItem& candidate : s.items) {
            if (candidate.id == id) return candidate;
        }
        return std::nullopt;
    });
    if (receive_only) {
        respond(request, 403, "text/plain; charset=utf-8", messages::receive_only.in_every_language());
        return std::nullopt;
    }
    if (!item) respond(request, 404, "text/plain; charset=utf-8", messages::file_removed.in_every_language());
    return item;
}

void serve_download(Request& request, const ServerContext& context, Segments segments, const Query&) {
    const SharedState& state = context.state;
    std::uint32_t id = segments.size() >= 2 ? parse_item_id(segments[1]) : 0;
    std::optional<ShareItem> item = shared_item_or_refuse(request, state, id);
    if (!item) return;
    const std::string client = client_key(request);
    std::optional<TransferSlot> transfer = begin_transfer(state, client);
    if (!transfer) {
        respond(request, 503, "text/plain; charset=utf-8", messages::computer_busy.in_every_language());
        return;
    }
    // Nothing shows in the inbox until a sender calls begin on it.
    DownloadWatch watch(state, request, *item);
    if (item->dir) {
        serve_folder_download(request, *item, watch, client);
    } else {
        serve_file_download(request, *item, watch);
    }
}

}  // namespace dropvane
