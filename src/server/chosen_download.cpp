/*
 * Turns a list of item ids in the address into one archive download. The ids are parsed and
 * sorted, the matching items are copied out of the shared state under its lock, and each gets a
 * distinct name at the top of the archive. A transfer slot is taken only after the refusals for
 * bad ids, receive mode and missing items, and the sources then go to the archive code that folder
 * downloads also use.
 */
#include "server/chosen_download.h"

#include <algorithm>
#include <set>

#include "app/limits.h"
#include "folders/walk.h"
#include "platform/paths.h"
#include "server/admission.h"
#include "server/archive_download.h"
#include "server/clients.h"
#include "server/download_watch.h"
#include "server/downloads.h"
#include "util/messages.h"
#include "util/text.h"

namespace dropvane {
namespace {

// `name` with " (n)" before its extension (a file) or at its end (a folder).
std::string numbered(std::string_view name, bool folder, std::size_t n) {
    // The last dot counts, so "a.tar.gz" with 2 becomes "a.tar (2).gz"; a folder named "v1.2"
    // becomes "v1.2 (2)".
    std::size_t dot = folder ? std::string_view::npos : name.rfind('.');
    if (dot == 0) dot = std::string_view::npos;  // ".profile" has no extension
    std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string_view::npos) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

}  // namespace

std::optional<std::vector<std::uint32_t>> parse_chosen_ids(std::string_view text) {
    std::vector<std::uint32_t> ids;
    for (std::string_view piece : split(text, '-')) {
        std::uint32_t id = parse_item_id(piece);
        // The limit is checked before repeats are dropped, so repeated ids count towards it.
        if (id == 0 || ids.size() == max_chosen_items) return std::nullopt;
        ids.push_back(id);
    }
    // std::unique drops only neighbouring repeats, so the sort must come first: 7, 3, 7 becomes 3,
    // 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) return std::nullopt;
    return ids;
}

std::vector<std::string> top_names(const std::vector<ShareItem>& items) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const ShareItem& item : items) {
        std::string name = archive_root_name(item.name);
        // Each try starts again from the item's own name, so a third "a.txt" becomes "a (3).txt",
        // not "a (2) (3).txt".
        for (std::size_t n = 2; taken.contains(ascii_lower(name)); ++n)
            name = numbered(archive_root_name(item.name), item.dir, n);
        taken.insert(ascii_lower(name));
        names.push_back(std::move(name));
    }
    return names;
}

void serve_chosen_download(Request& request, const ServerContext& context, Segments segments, const Query&) {
    std::optional<std::vector<std::uint32_t>> ids = parse_chosen_ids(segments[1]);
    if (!ids) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }
    bool receive_only = false, all_found = true;
    std::string computer_name;
    // The items are copied, so the lock is not held while the archive is sent.
    std::vector<ShareItem> items = context.state->with_lock([&](AppState& s) {
        std::vector<ShareItem> found;
        receive_only = s.access.mode == LinkMode::receive;
        computer_name = s.computer_name;
        for (std::uint32_t id : *ids) {
            auto item = std::find_if(s.items.begin(), s.items.end(), [&](const ShareItem& i) { return i.id == id; });
            if (item == s.items.end())
                all_found = false;
            else
                found.push_back(*item);
        }
        return found;
    });
    // Checked before missing ids, so receive mode answers 403 whether or not the items exist.
    if (receive_only) {
        respond(request, 403, "text/plain; charset=utf-8", messages::receive_only.in_every_language());
        return;
    }
    if (!all_found) {
        respond(request, 404, "text/plain; charset=utf-8", messages::chosen_item_removed.in_every_language());
        return;
    }
    std::vector<std::string> names = top_names(items);
    std::vector<ArchiveSource> sources;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ShareItem& item = items[i];
        if (item.dir) {
            sources.push_back({item.path, {}, {}, names[i]});
        } else {
            // A file is given as its parent folder plus its own name there, while names[i] is what
            // the archive calls it.
            sources.push_back({item.path.parent_path(), {}, platform::path_to_utf8(item.path.filename()), names[i]});
        }
    }
    const std::string client = client_key(request);
    // Held until this function returns, so the slot covers the whole sending.
    std::optional<TransferSlot> transfer = begin_transfer(context.state, client);
    if (!transfer) {
        respond(request, 503, "text/plain; charset=utf-8", messages::computer_busy.in_every_language());
        return;
    }
    const std::string archive_name = computer_name + " (" + std::to_string(items.size()) + ")";
    ShareItem shown{{}, archive_name, std::nullopt, 0, true};
    DownloadWatch watch(context.state, request, shown);
    serve_sources_archive(request, sources, archive_name, watch, client);
}

}  // namespace dropvane
