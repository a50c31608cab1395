/*
 * Answers requests for a place inside a shared folder: a page of one folder's entries, or the
 * download of one file or folder. Both turn the path's segments into an item id and checked names,
 * look up the shared item and open the folders below it one name at a time. The listing applies
 * the same name test as the requests do, so it does not offer a name that would then be refused.
 * Once a request has been refused, the handler simply returns, as a second answer must not follow.
 */
#include "server/inside_folder.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/limits.h"
#include "folders/walk.h"
#include "platform/dirs.h"
#include "server/admission.h"
#include "server/archive_download.h"
#include "server/clients.h"
#include "server/download_watch.h"
#include "server/downloads.h"
#include "server/file_download.h"
#include "util/device_names.h"
#include "util/messages.h"
#include "util/text.h"

namespace dropvane {
namespace {

// A place inside a shared folder: the folder's item and the names down to it.
struct InsideRequest {
    ShareItem folder;
    std::vector<std::string> names;
};

// The place that the segments after the route's name give (the id, then the names); else the
// request is answered.
std::optional<InsideRequest> inside_request_or_refuse(Request& request, const ServerContext& context,
                                                      Segments segments) {
    // Segment 0 is the route's name, 1 the id, and the names start at 2: "7", "Photos", "2024"
    // after the route's name give item 7 and two names. The min keeps subspan within range; an
    // empty list of names stands for the shared folder itself.
    std::optional<std::vector<std::string>> names =
        requested_names(segments.subspan(std::min<std::size_t>(segments.size(), 2)));
    if (!names) {
        respond(request, 400, "text/plain", "bad path");
        return std::nullopt;
    }
    std::optional<ShareItem> item = shared_item_or_refuse(request, context.state, parse_item_id(segments[1]));
    if (!item) return std::nullopt;
    // An item shared as a single file has nothing inside it.
    if (!item->dir) {
        respond(request, 404, "text/plain", "not found");
        return std::nullopt;
    }
    return InsideRequest{std::move(*item), std::move(*names)};
}

// The folder `count` names down from the shared folder, each opened as a real folder.
std::optional<platform::Directory> open_inside(const InsideRequest& inside, std::size_t count) {
    std::error_code ec;
    platform::Directory dir = platform::Directory::open(inside.folder.path, ec);
    // Stops at the first name that fails to open. A count of 0 gives the shared folder itself; a
    // listing passes all the names, a download all but the last.
    for (std::size_t i = 0; !ec && i < count; ++i) dir = dir.open_folder(inside.names[i], ec);
    if (ec) return std::nullopt;
    return dir;
}

struct ListedEntry {
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
};

// What a phone sees of the folder: only what it can ask for, and what the archive stores.
std::vector<ListedEntry> listed_entries(platform::Directory& dir, bool& cut) {
    std::size_t most = PlanBudget{}.max_entries;
    // Asks for one entry more than the limit, to tell a folder that just fits from one that is
    // cut. With a limit of 3, a folder of 5 gives 4 entries: `cut` is set and 3 are kept. Names
    // are filtered only afterwards, so fewer may be listed.
    std::vector<platform::DirEntry> entries = dir.list(most + 1);
    cut = entries.size() > most;
    if (cut) entries.resize(most);
    std::vector<ListedEntry> listed;
    for (platform::DirEntry& entry : entries) {
        if (!is_requestable_name(entry.name)) continue;
        if (entry.kind == platform::EntryKind::folder) {
            listed.push_back({std::move(entry.name), true, 0});
        } else if (entry.kind == platform::EntryKind::file) {
            listed.push_back({std::move(entry.name), false, entry.size});
        } else if (entry.kind == platform::EntryKind::link) {
            // A link to a file is stored with its target's content; any other is left out.
            std::error_code ec;
            // Opened only to learn the target's size, as the entry describes the link. A link that
            // cannot be opened as a regular file, or whose stamp fails, is skipped without failing
            // the listing.
            platform::File file = dir.open_regular_file(entry.name, ec);
            Result<platform::FileStamp> stamp = ec ? Result<platform::FileStamp>(ec) : file.stamp();
            if (!stamp.is_error()) listed.push_back({std::move(entry.name), false, stamp->size});
        }
    }
    // Folders first, then by the bytes of the name. The order must be the same on each request,
    // since a page's "from" is an index into this list and the folder is read anew for each page.
    std::sort(listed.begin(), listed.end(), [](const ListedEntry& a, const ListedEntry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
    return listed;
}

}  // namespace

// On Windows ":" can name a drive or a file's alternate stream, and device names open a device
// instead of a file, so both are refused along with names that are not a single entry.
bool is_requestable_name(std::string_view name) {
    return is_single_entry_name(name) && is_valid_utf8(name) && name.find(':') == std::string_view::npos &&
           !is_windows_device_name(name);
}

std::optional<std::vector<std::string>> requested_names(Segments segments) {
    std::vector<std::string> names;
    for (std::string_view segment : segments) {
        std::string name = url_decode(segment, false);
        // Tested after decoding, so an escaped character counts as itself: "a%3Ab" becomes "a:b"
        // and is refused. One bad name refuses the whole path, while no segments at all give an
        // empty list.
        if (!is_requestable_name(name)) return std::nullopt;
        names.push_back(std::move(name));
    }
    return names;
}

void serve_folder_listing(Request& request, const ServerContext& context, Segments segments, const Query& query) {
    // "api", "dir", then the id and the names.
    std::optional<InsideRequest> inside = inside_request_or_refuse(request, context, segments.subspan(1));
    if (!inside) return;
    std::optional<platform::Directory> dir = open_inside(*inside, inside->names.size());
    if (!dir) {
        respond(request, 404, "text/plain; charset=utf-8", messages::not_in_folder.in_every_language());
        return;
    }
    bool cut = false;
    std::vector<ListedEntry> listed = listed_entries(*dir, cut);
    std::uint64_t from = 0;
    // A missing or unreadable "from" starts at the first entry.
    if (auto found = query.find("from"); found != query.end()) from = parse_unsigned_decimal(found->second).value_or(0);
    // Keeps the sum below from overflowing and makes a start past the end an empty page. If a page
    // held 100 of 250 entries, from = 100 would give "next" 200, and from = 200 would end at 250
    // with "next" null.
    from = std::min<std::uint64_t>(from, listed.size());
    std::uint64_t end = std::min<std::uint64_t>(listed.size(), from + folder_listing_page);
    nlohmann::json entries = nlohmann::json::array();
    for (std::uint64_t i = from; i < end; ++i) {
        entries.push_back({{"dir", listed[i].folder}, {"name", listed[i].name}, {"size", listed[i].size}});
    }
    // "total" counts the entries after the cut and the name filter, not all that the folder holds.
    respond_json(request, {{"cut", cut},
                           {"entries", std::move(entries)},
                           {"next", end < listed.size() ? nlohmann::json(end) : nlohmann::json()},
                           {"path", inside->names},
                           {"total", listed.size()}});
}

void serve_inside_download(Request& request, const ServerContext& context, Segments segments, const Query&) {
    std::optional<InsideRequest> inside = inside_request_or_refuse(request, context, segments);
    if (!inside) return;
    // Also guards the size() - 1 and back() below, which need at least one name.
    if (inside->names.empty()) {
        respond(request, 400, "text/plain", "bad path");
        return;
    }
    std::optional<platform::Directory> dir = open_inside(*inside, inside->names.size() - 1);
    const std::string& last = inside->names.back();
    std::error_code folder_ec, file_ec;
    platform::Directory sub_folder;
    platform::File file;
    // The last name is tried as a folder first and as a file only when that fails, so a clear
    // folder_ec means a folder from here on.
    if (dir) sub_folder = dir->open_folder(last, folder_ec);
    if (dir && folder_ec) file = dir->open_regular_file(last, file_ec);
    // Without `dir` neither open was tried and both codes are still clear, so `dir` needs a test
    // of its own.
    if (!dir || (folder_ec && file_ec)) {
        respond(request, 404, "text/plain; charset=utf-8", messages::not_in_folder.in_every_language());
        return;
    }
    const std::string client = client_key(request);
    // Asked for only once the place has been found, so a 404 takes no slot. The slot stays in this
    // local until the answer has been sent.
    std::optional<TransferSlot> transfer = begin_transfer(context.state, client);
    if (!transfer) {
        respond(request, 503, "text/plain; charset=utf-8", messages::computer_busy.in_every_language());
        return;
    }
    // A copy of the shared item under the entry's own name and kind, for the watch; its other
    // fields remain those of the shared folder.
    ShareItem shown = inside->folder;
    shown.name = last;
    shown.dir = !folder_ec;
    DownloadWatch watch(context.state, request, shown);
    if (shown.dir) {
        serve_sources_archive(request, {{inside->folder.path, inside->names, {}, last}}, last, watch, client);
    } else {
        // Passes on the file opened above, so what is sent is what was checked, even if the name
        // has since come to mean another file.
        serve_open_file(request, file, last, watch);
    }
}

}  // namespace dropvane
